/*
 * Watches the folders through which the protocol's port name resolves, and on each change compares
 * the device the name leads to now with the one recorded by Watch. A different device number, no
 * device at all, or a hung-up serial line marks the port lost and emits Lost once. While lost,
 * later folder changes or the single-shot retry timer check whether the device is back and call
 * Reconnect. Reconnect reopens the port and asks for the info frame. If a module type is known, it
 * restores watching through Watch and emits Back. Otherwise it closes the port and spends one
 * retry.
 */
#include "app/PortWatch.h"

#include "platform/trace.h"
#include "protocol/Protocol.h"
#include "widgets/WaitCursor.h"

#include <QFile>
#include <QFileSystemWatcher>

CPortWatch::CPortWatch(CProtocol& protocol, QObject* pParent)
    : QObject(pParent), m_protocol(protocol), m_pFolders(new QFileSystemWatcher(this))
{
    // Looked at behind what is already posted: a download's store step goes
    // (or fails on the dead line) before the port is taken as gone.
    connect(
        m_pFolders, &QFileSystemWatcher::directoryChanged, this,
        [this]
        { QMetaObject::invokeMethod(this, &CPortWatch::OnFoldersChanged, Qt::QueuedConnection); });
    // The timer is single shot, so Reconnect starts it once per failed attempt and each timeout
    // makes exactly one more check.
    m_retry.setSingleShot(true);
    m_retry.setInterval(RECONNECT_RETRY_MS);
    connect(&m_retry, &QTimer::timeout, this, &CPortWatch::OnRetry);
}

void CPortWatch::Watch()
{
    m_bWatching = true;
    m_bLost = false;
    m_retry.stop();
    // This device is what later changes are compared against; when none is found it stays empty
    // and IsLostPortBack accepts any device.
    m_device = FindPortDevice(m_protocol.GetPort());
    WatchFolders(true);
}

void CPortWatch::Stop()
{
    m_bWatching = false;
    m_bLost = false;
    m_retry.stop();
    WatchFolders(false);
}

bool CPortWatch::IsWatching() const
{
    // Reports whether folders are registered with the watcher, not m_bWatching, so a port with no
    // folders to watch reads as not watching.
    return !m_pFolders->directories().isEmpty();
}

// Brings the watcher's set in line with the wanted list: unwanted folders are removed in one call,
// and missing ones are added one by one. With bOn false the list is empty and every folder is
// removed.
void CPortWatch::WatchFolders(bool bOn)
{
    QStringList listWanted;
    if (bOn)
        for (const std::string& strFolder : PortWatchFolders(m_protocol.GetPort()))
            listWanted << QFile::decodeName(strFolder.c_str());
    QStringList listGone;
    for (const QString& strFolder : m_pFolders->directories())
        if (!listWanted.contains(strFolder))
            listGone << strFolder;
    if (!listGone.isEmpty())
        m_pFolders->removePaths(listGone);
    for (const QString& strFolder : listWanted)
        if (!m_pFolders->directories().contains(strFolder))
            m_pFolders->addPath(strFolder);
}

void CPortWatch::OnFoldersChanged()
{
    // Changes queued before Stop still arrive here and are dropped.
    if (!m_bWatching)
        return;
    // A link may lead elsewhere now, or a folder on the way have come.
    WatchFolders(true);
    const std::string strPort = m_protocol.GetPort();
    const std::optional<PortDevice> device = FindPortDevice(strPort);
    if (!m_bLost)
    {
        // The same device number behind the name, with the line not hung up, means the port is
        // still there: nothing to report.
        if (device && m_device && device->nNumber == m_device->nNumber &&
            !m_protocol.GetSerial().IsHungUp())
            return;
        const std::string strWhy = "the port " + strPort +
                                   " went away (its device was unplugged or hung up); the panel "
                                   "reconnects when it comes back";
        Trace("CPortWatch - %s\n", strWhy.c_str());
        m_bLost = true;
        emit Lost(strWhy);
        // The owner may have stopped watching on hearing it.
        if (!m_bWatching)
            return;
    }
    // Reached right after Lost, or on a later change while lost: the new device may already count
    // as back.
    if (IsLostPortBack(device))
    {
        // Each folder change that finds the port back refills the budget. With 3, Reconnect then
        // starts the timer after failures at 3, 2 and 1, and stops at 0, for four tries in all.
        m_nRetries = RECONNECT_RETRIES;
        Reconnect();
    }
}

void CPortWatch::OnRetry()
{
    // The timer may fire after Watch or Stop cleared m_bLost, so the check is made again here.
    if (m_bLost && IsLostPortBack(FindPortDevice(m_protocol.GetPort())))
        Reconnect();
}

bool CPortWatch::IsLostPortBack(const std::optional<PortDevice>& device) const
{
    // IsPortBack decides only when a device was recorded while connected.
    return device && (!m_device || IsPortBack(*m_device, *device));
}

bool CPortWatch::Reconnect()
{
    CWaitCursor wait;
    const std::string strPort = m_protocol.GetPort();
    Trace("CPortWatch - the port %s is back: reopening it\n", strPort.c_str());
    m_protocol.OpenPort(strPort);
    if (m_protocol.GetSerial().IsOpen())
    {
        // The device type is read only after the info frame is sent; DEVICE_UNKNOWN means no
        // module answered yet.
        m_protocol.SendCommand(FRAME_INFO);
        const int nDeviceType = m_protocol.DeviceTypeOfModel();
        if (nDeviceType != DEVICE_UNKNOWN)
        {
            Trace("CPortWatch - reconnected to %s: %s, firmware %s\n", strPort.c_str(),
                  PrintableText(m_protocol.GetModel()).c_str(),
                  PrintableText(m_protocol.GetFirmware()).c_str());
            // Watch clears m_bLost, stops the timer and records the new device before Back is
            // emitted, so a listener sees the watch restored.
            Watch();
            emit Back(nDeviceType);
            return true;
        }
    }
    // The device is there but no module answers yet (still starting): a few
    // more tries, then the next change of the port's folders.
    m_protocol.ClosePort();
    // The counter falls even when no retry is started, so it stays at or below zero until the next
    // folder change sets it again.
    if (m_nRetries-- > 0)
        m_retry.start();
    return false;
}
