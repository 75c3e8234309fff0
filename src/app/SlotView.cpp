/*
 * Shows, for one module, what a slot holds according to the slot map, and marks the thumbnail
 * list's pictures that are stored in a slot. SetModule takes a module key from the port's identity
 * and keeps the device id. Reload reads the map and keeps only that module's entries in m_slots.
 * ShowSlot and MarkStored read only m_slots, so they reflect the last Reload. A notice from
 * reading the map is kept in m_strNotice and appended to every line shown after it.
 */
#include "app/SlotView.h"

#include "platform/trace.h"
#include "serial/PortIdentity.h"
#include "widgets/PlainText.h"
#include "widgets/PreviewReaders.h"
#include "widgets/ThumbsListCtrl.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>

namespace
{
// decodeName uses the system's encoding for file names, so paths read from the map compare and
// open as the file system sees them.
QString FromBytes(const std::string& str)
{
    // File names are the system's bytes; anything else the map holds is shown printable.
    return QFile::decodeName(QByteArray::fromStdString(str));
}
} // namespace

// Seconds since the epoch, shown as local time to the minute.
QString SlotTimeText(std::int64_t nTime)
{
    return QDateTime::fromSecsSinceEpoch(nTime).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

CSlotView::CSlotView(QWidget* pParent) : QWidget(pParent)
{
    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    m_pPicture = new QLabel(this);
    m_pPicture->setObjectName(PICTURE);
    m_pText = new QLabel(this);
    m_pText->setObjectName(TEXT);
    // Map text, including file names, is shown literally and never interpreted as rich text.
    m_pText->setTextFormat(Qt::PlainText);
    m_pText->setWordWrap(true);
    pLayout->addWidget(m_pPicture);
    pLayout->addWidget(m_pText, 1);
    // The view starts on the hint, before any number is typed.
    ShowSlot(std::nullopt);
}

void CSlotView::SetModule(const std::string& strPort, int nDeviceID)
{
    // An empty port gives an empty key, and Reload then shows no stored entries at all.
    m_strModule = strPort.empty() ? std::string() : IdentifyPort(strPort).strKey;
    m_nDeviceID = nDeviceID;
    Reload();
}

void CSlotView::Reload()
{
    // Without a module there is nothing to look up.
    if (m_strModule.empty())
    {
        // Emptying the entries also makes a later MarkStored clear every mark.
        m_slots.clear();
        ShowSlot(m_nSlot);
        return;
    }
    std::string strNotice;
    // The map is read from scratch on each call; a non-empty notice means the read had something
    // to report.
    const std::vector<SlotMapEntry> entries = CSlotMap().Read(strNotice);
    if (!strNotice.empty())
    {
        Trace("CSlotView::Reload - %s\n", strNotice.c_str());
        m_strNotice = QString::fromStdString(PrintableText(strNotice));
    }
    m_slots = ModuleSlots(entries, m_strModule, m_nDeviceID);
    ShowSlot(m_nSlot);
}

void CSlotView::ShowSlot(std::optional<int> nSlot)
{
    m_nSlot = nSlot;
    m_pPicture->clear();
    // The picture box is a square two text lines high: with a font height of 16 it is 32 by 32.
    const int nSide = 2 * fontMetrics().height();
    m_pPicture->setFixedSize(nSide, nSide);
    QString strText;
    const SlotMapEntry* pEntry = nullptr;
    // If several entries share the slot number, the last one in the list is shown.
    if (nSlot)
        for (const SlotMapEntry& entry : m_slots)
            if (entry.nSlot == *nSlot)
                pEntry = &entry;
    if (!nSlot)
        strText = QStringLiteral("Type an image number to see what its slot holds.");
    else if (!pEntry)
        strText = QStringLiteral("Slot %1: nothing stored from here that this utility knows of.")
                      .arg(*nSlot);
    else
    {
        const QString strOptions = QString::fromStdString(PrintableText(pEntry->strOptions));
        strText =
            QStringLiteral("Slot %1 holds %2, stored %3%4.")
                .arg(*nSlot)
                .arg(FromBytes(pEntry->strName), SlotTimeText(pEntry->nTime),
                     strOptions.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(strOptions));
        const QString strPath = FromBytes(pEntry->strPath);
        // An entry whose file is gone keeps its name and time, with a note added; no picture is
        // shown.
        if (!strPath.isEmpty() && QFileInfo(strPath).isFile())
        {
            CGdiplusPreviewReader reader;
            reader.SetFile(strPath);
            if (reader.IsLoaded())
            {
                // Scaled in device pixels and then tagged with the ratio. With a ratio of 2 and a
                // side of 32, the image fits 64 by 64 pixels and shows at 32 logical pixels, sharp
                // on high-density screens.
                const qreal dRatio = devicePixelRatioF();
                QPixmap pixmap = QPixmap::fromImage(reader.GetImage()->scaled(
                    QSize(nSide, nSide) * dRatio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
                pixmap.setDevicePixelRatio(dRatio);
                m_pPicture->setPixmap(pixmap);
            }
        }
        else
            strText += QStringLiteral(" Its file is no longer there.");
    }
    if (!m_strNotice.isEmpty())
        strText += QStringLiteral("\n") + m_strNotice;
    m_pText->setText(strText);
    m_pText->setToolTip(PlainToolTip(strText));
}

void CSlotView::MarkStored(CThumbsListCtrl& list, const QString& strFolder) const
{
    for (int i = 0; i < list.count(); ++i)
    {
        QListWidgetItem* pItem = list.item(i);
        // Built in the map's form so that the byte-for-byte comparison below can match: absolute,
        // cleaned of "." and "..", and encoded as file-name bytes.
        const std::string strPath =
            QFile::encodeName(
                QDir::cleanPath(
                    QFileInfo(strFolder + QLatin1Char('/') + pItem->text()).absoluteFilePath()))
                .toStdString();
        QStringList listSlots;
        for (const SlotMapEntry& entry : m_slots)
            if (entry.strPath == strPath)
                listSlots.push_back(QString::number(entry.nSlot));
        QFont font = pItem->font();
        // Bold is set or cleared on every pass, so marks left from an earlier read disappear after
        // Reload.
        font.setBold(!listSlots.isEmpty());
        pItem->setFont(font);
        // The slot numbers are kept as strings on the item, empty when the picture is stored
        // nowhere.
        pItem->setData(Qt::UserRole, listSlots);
        // The name whole (it may be cut in the list), and where it is stored.
        pItem->setToolTip(
            PlainToolTip(listSlots.isEmpty()
                             ? (list.IsNameCut(i) ? pItem->text() : QString())
                             : pItem->text() + QStringLiteral("\nStored in slot %1 of this module")
                                                   .arg(listSlots.join(QStringLiteral(", ")))));
    }
}

// The whole shown line, with any map notice included.
QString CSlotView::Text() const
{
    return m_pText->text();
}
