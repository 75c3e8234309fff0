// Any bytes as one request line on lumivod's socket, which any program of the
// user may connect to and write anything.
//
// Checked, beside what the sanitizers catch: a refusal gives an exit code of
// the CLI's and says why; a request read has the fields its kind needs, in
// range; a download's block, encoded again, is the text that was sent; the
// bytes as a base64 text or an id list read the same way twice.
#include "FuzzCheck.h"

#include "download/Outcome.h"
#include "service/ServiceRequest.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string_view bytes(reinterpret_cast<const char*>(pData), nSize);
    std::optional<JsonValue> tag;
    ServiceRefusal refusal;
    const std::optional<ServiceRequest> request = ReadServiceRequest(bytes, tag, refusal);
    if (!request)
    {
        Check(refusal.nExit >= CLI_USAGE && refusal.nExit <= CLI_TROUBLE, "a CLI exit code");
        Check(!refusal.strWhy.empty(), "a refusal says why");
    }
    else
    {
        const bool bPortless = request->nKind == ServiceKind::Slots ||
                               request->nKind == ServiceKind::Subscribe ||
                               request->nKind == ServiceKind::Lines;
        Check(bPortless || !request->strPort.empty(), "a module request names its port");
        Check(!request->strKind.empty(), "the kind is kept");
        if (request->nKind == ServiceKind::Bright)
            Check(request->nNumber >= 0 && request->nNumber <= 15, "a level 0 to 15");
        if (request->nKind == ServiceKind::Show || request->nKind == ServiceKind::Download)
            Check(request->nNumber >= 0, "a number not below 0");
        if (request->nKind == ServiceKind::Scan)
            Check(!request->vecScanIds.empty(), "a scan asks for some id");
        Check(tag.has_value() == request->tag.has_value(), "the tag is given back");
    }

    std::vector<BYTE> vecBlock;
    if (DecodeBase64(bytes, vecBlock))
        Check(EncodeBase64(vecBlock.data(), vecBlock.size()) == bytes,
              "one base64 text for one block");
    std::vector<BYTE> vecIds;
    if (ReadIdList(bytes, vecIds))
    {
        Check(!vecIds.empty(), "an id list has ids");
        std::vector<BYTE> vecAgain;
        std::string strList;
        for (const BYTE byId : vecIds)
            strList += (strList.empty() ? "" : ",") + std::to_string(byId);
        Check(ReadIdList(strList, vecAgain) && vecAgain == vecIds,
              "ids written back read the same");
    }
    return 0;
}
