// Which other processes of this machine hold a device open, read from /proc.
//
// Windows refuses a second open of a port that any program holds; Linux lets a
// tty be opened any number of times unless its holder asked for exclusive use.
// Looking at the descriptors of the other processes (/proc/<pid>/fd) finds the
// holders that did not ask. Processes whose descriptors this user cannot read
// are not seen and do not count.
#pragma once

#include "platform/holders.h"

#include <sys/types.h>

// True when a process other than this one has the character device open. For
// the slave side of a pseudo-terminal, a process that also holds its master is
// the far end of that line (a simulated module keeps its own slave end open),
// not a competitor. This looks through every process (a few ms).
bool DeviceHeldElsewhere(dev_t device);

// The same for the device this process has just opened as fd, cheaply when
// nothing changed: the nodes of the devices opened are watched for opens
// (inotify), and the processes are looked through again only when the node
// was opened since the last look other than by the open this is about, or
// that look found a holder. Call BeforeDeviceOpen right before each such open.
// Not seen: a holder that comes after the first look through another node
// (such as /dev/tty for its controlling terminal), or in the same instant as
// our own open.
void BeforeDeviceOpen();
bool OpenedDeviceHeldElsewhere(int fd);
