// Any bytes as the slot map's file (slots.jsonl), which any program of the
// user may have written or left half-written.
//
// Checked, beside what the sanitizers catch: a refusal says why and gives no
// entries; every entry read has its fields in range, and no two entries share
// a module, id and slot; the entries written back as lines read back the same.
#include "FuzzCheck.h"

#include "download/SlotMap.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string_view bytes(reinterpret_cast<const char*>(pData), nSize);
    std::string strWhy;
    const auto entries = ParseSlotMap(bytes, strWhy);
    if (!entries)
    {
        Check(!strWhy.empty(), "a refusal says why");
        return 0;
    }

    std::string strText;
    for (size_t k = 0; k < entries->size(); ++k)
    {
        const SlotMapEntry& entry = (*entries)[k];
        Check(entry.nDeviceID >= 0 && entry.nDeviceID <= 255, "a device id in range");
        Check(entry.nSlot >= 0 && entry.nSlot <= 999, "a slot in range");
        for (size_t j = 0; j < k; ++j)
            Check(!entry.SameSlot((*entries)[j]), "one entry a slot");
        strText += FormatSlotMapLine(entry) + "\n";
    }

    std::string strAgainWhy;
    const auto again = ParseSlotMap(strText, strAgainWhy);
    Check(again.has_value(), "entries written back read again");
    Check(*again == *entries, "entries written back read the same");
    return 0;
}
