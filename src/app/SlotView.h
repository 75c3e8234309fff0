// What the thumbnail dialog knows of the module's slots, from the slot map:
// the line under the options row that says what the typed number's slot holds
// now (its picture's name, a small thumbnail from the picture's file while it
// is there), and the marks on the folder's pictures that are stored already.
#pragma once

#include "download/SlotMap.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class CThumbsListCtrl;

class CSlotView : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char* PICTURE = "slotPicture";
    static constexpr const char* TEXT = "slotText";

    explicit CSlotView(QWidget* pParent);

    // The module whose slots are shown: the port it is on and its device id.
    // Reads the map; a damaged one is set aside and the line says so.
    void SetModule(const std::string& strPort, int nDeviceID);
    // Reads the map again (after a download), and shows the slot again.
    void Reload();
    // Shows what slot nSlot holds; nothing typed: a hint.
    void ShowSlot(std::optional<int> nSlot);
    // Marks the list's pictures (of folder strFolder) that a slot holds: bold,
    // with the slots in their tooltip.
    void MarkStored(CThumbsListCtrl& list, const QString& strFolder) const;

    // The module's entries as last read.
    const std::vector<SlotMapEntry>& Slots() const { return m_slots; }
    QString Text() const;

private:
    std::string m_strModule;
    int m_nDeviceID = 0;
    std::vector<SlotMapEntry> m_slots;
    std::optional<int> m_nSlot;
    QString m_strNotice;
    QLabel* m_pPicture = nullptr;
    QLabel* m_pText = nullptr;
};

// "2024-05-01 12:34", the local time of a slot map entry.
QString SlotTimeText(std::int64_t nTime);
