// The connected port, watched: says when it goes away (its device unplugged or
// hung up) and, once it is back, opens it again and identifies the module.
//
// The folders that decide where the port's name leads are watched through the
// kernel (inotify): nothing runs while idle. A device that is back while its
// module does not answer yet (still starting) is tried again a few times, then
// at the next change of those folders.
#pragma once

#include "serial/PortPresence.h"

#include <QObject>
#include <QTimer>

#include <optional>
#include <string>

class CProtocol;
class QFileSystemWatcher;

class CPortWatch : public QObject
{
    Q_OBJECT
public:
    // A port back whose module does not answer yet is tried again this often.
    static constexpr int RECONNECT_RETRY_MS = 1000;
    static constexpr int RECONNECT_RETRIES = 3;

    CPortWatch(CProtocol& protocol, QObject* pParent);

    // The protocol's port is connected: watch it, as the device it leads to now.
    void Watch();
    // Not connected any more: nothing is watched, nothing reconnects.
    void Stop();

    bool IsWatching() const;
    // Connected once, the port gone, waiting for it to come back.
    bool IsLost() const { return m_bLost; }

signals:
    // The connected port went away (strWhy says so); the owner closes it.
    void Lost(const std::string& strWhy);
    // The lost port is back, open, and its module identified as nDeviceType.
    void Back(int nDeviceType);

private:
    void OnFoldersChanged();
    void OnRetry();
    void WatchFolders(bool bOn);
    // The device the lost port's name leads to now may be taken as the port.
    bool IsLostPortBack(const std::optional<PortDevice>& device) const;
    // Opens the lost port again and identifies the module; false when it is
    // not there yet or does not answer.
    bool Reconnect();

    CProtocol& m_protocol;
    QFileSystemWatcher* m_pFolders = nullptr;
    QTimer m_retry;
    bool m_bWatching = false;
    bool m_bLost = false;
    // The device the port led to while connected.
    std::optional<PortDevice> m_device;
    // Attempts left after a reconnect that found the device but no module yet.
    int m_nRetries = 0;
};
