// The developer senders behind the control panel's hidden buttons: the steps
// of a 96x96 download driven by hand from prepared files, whatever panel the
// connected module has. None of them sends the store frame, clears the reply
// time-out flag or tells anyone it is done.
//
// The files have fixed names in two developer folders, given by the caller;
// the control panel uses the folders below, relative to its working directory.
// A file is read only when it is a regular file under its own name: a
// symbolic link, a FIFO or a device there is refused, never followed or
// waited on. The copy a sender leaves is readable by the user alone (0600).
#pragma once

#include "protocol/Protocol.h"

#include <string>

// Where the control panel finds the developer files.
inline constexpr const char* DEV_COMMAND_FILE_FOLDER = "lumivo-dev/command";
inline constexpr const char* DEV_TEST_IMAGE_FOLDER = "lumivo-dev/image";

// The files: a 96x96 data block (18432 bytes, as the encoder makes it, no
// header) in each of the first two; the third is the header and the block of
// the last test image sent, as they went out (18439 bytes).
inline constexpr const char* DEV_COMMAND_FILE = "OLEDcmd.sys";
inline constexpr const char* DEV_TEST_IMAGE = "logo9696.bin";
inline constexpr const char* DEV_TEST_IMAGE_WITH_HEADER = "logo9696withCMD.bin";

struct DeveloperFolders
{
    std::string strCommandFiles = DEV_COMMAND_FILE_FOLDER;
    std::string strTestImages = DEV_TEST_IMAGE_FOLDER;
};

// "Send CMD Only": the 96x96 image header alone, written straight to the port
// (no reply wait, no re-open), however long the write takes. Returns the
// write's result code.
LONG SendImageHeaderOnly(CProtocol& protocol);

// "Send File": the data block of OLEDcmd.sys in the folder, in one
// transaction. A file shorter than a block is sent with zeros after its end;
// a longer one gives only its first block. False, with nothing sent and the
// reason in *pstrFailure, when the file cannot be opened or read.
bool SendCommandFile(CProtocol& protocol, const std::string& strFolder, std::string* pstrFailure);

// "Send Binary File": the 96x96 header, then (100 ms later) the data block of
// logo9696.bin in the folder, each in its own transaction; then
// logo9696withCMD.bin in the same folder holds header and block, written
// whole or not at all. False, with the reason in *pstrFailure, when
// logo9696.bin cannot be opened or read or logo9696withCMD.bin cannot be
// created (nothing is sent then), or when writing it fails after the sending.
bool SendTestImage(CProtocol& protocol, const std::string& strFolder, std::string* pstrFailure);
