/*
 * Turns one request line into a checked ServiceRequest, or a refusal carrying CLI_USAGE and its
 * words, and holds the base64 and id-list readers those fields use, plus the start of every
 * answer. ReadServiceRequest parses the object with ReadJsonObject, keeps the tag first, looks the
 * kind up in s_kinds, and refuses any field that Known does not allow for that kind. It then reads
 * the port, the id and the kind's own fields through CFields, whose readers leave a value unset
 * when its field is absent. Refuse fills the refusal and returns false, so a failed check can end
 * in one return.
 */
#include "service/ServiceRequest.h"

#include "download/Outcome.h"
#include "platform/trace.h"
#include "protocol/CommandFrame.h"

#include <array>

namespace
{
// One row of the kind table: the name a client sends, the enum value it maps to, and whether
// ReadServiceRequest requires a non-empty "port" for it.
struct KindName
{
    const char* pszName;
    ServiceKind nKind;
    bool bPort; // the request names a port
};

// Scanned whole by ReadServiceRequest; the names are distinct, so at most one row matches. Known
// also refuses a "port" field on the three rows without bPort.
constexpr KindName s_kinds[] = {
    {"info", ServiceKind::Info, true},
    {"show", ServiceKind::Show, true},
    {"bright", ServiceKind::Bright, true},
    {"on", ServiceKind::On, true},
    {"off", ServiceKind::Off, true},
    {"download", ServiceKind::Download, true},
    {"slots", ServiceKind::Slots, false},
    {"scan", ServiceKind::Scan, true},
    {"subscribe", ServiceKind::Subscribe, false},
    {"lines", ServiceKind::Lines, false},
};

// The 64 symbols in value order; EncodeBase64 indexes it six bits at a time, and Base64Value is
// its inverse.
constexpr char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the value 0 to 63 of one alphabet symbol, or -1 for any other character, '=' included,
// so DecodeBase64 must deal with padding before calling it.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Always returns false, so a check can end with "return Refuse(...)" and its caller sees the
// failure.
bool Refuse(ServiceRefusal& refusal, int nExit, const std::string& strWhy)
{
    refusal.nExit = nExit;
    refusal.strWhy = strWhy;
    return false;
}

// The fields of one request, each taken once.
class CFields
{
public:
    explicit CFields(std::vector<std::pair<std::string, JsonValue>> fields)
        : m_fields(std::move(fields))
    {
    }

    // A linear search that returns the first field with the key, or null when the request lacks
    // it.
    const JsonValue* Find(std::string_view key) const
    {
        for (const auto& field : m_fields)
            if (field.first == key)
                return &field.second;
        return nullptr;
    }

    // A whole number from nLow to nHigh, when the field is there.
    bool Number(std::string_view key, std::int64_t nLow, std::int64_t nHigh,
                std::optional<std::int64_t>& value, ServiceRefusal& refusal) const
    {
        // An absent field is no error: the result is true and value stays unset, so each caller
        // decides whether the field is required. For "id" (0 to 255), 300, or "7" sent as a
        // string, is refused.
        const JsonValue* p = Find(key);
        if (!p)
            return true;
        if (p->nKind != JsonValue::NUMBER || p->n < nLow || p->n > nHigh)
            return Refuse(refusal, CLI_USAGE,
                          "\"" + std::string(key) + "\" takes a whole number " +
                              std::to_string(nLow) + " to " + std::to_string(nHigh));
        value = p->n;
        return true;
    }

    bool Text(std::string_view key, std::optional<std::string>& value,
              ServiceRefusal& refusal) const
    {
        // As with Number, an absent field leaves value unset; only a value that is not a string is
        // refused.
        const JsonValue* p = Find(key);
        if (!p)
            return true;
        if (p->nKind != JsonValue::STRING)
            return Refuse(refusal, CLI_USAGE, "\"" + std::string(key) + "\" takes a string");
        value = p->str;
        return true;
    }

private:
    std::vector<std::pair<std::string, JsonValue>> m_fields;
};

// The fields each kind takes besides "kind" and "tag".
bool Known(ServiceKind nKind, const std::string& strKey)
{
    // Every kind is handled; the final return covers only a value outside the enum, which then
    // takes no extra field.
    switch (nKind)
    {
    case ServiceKind::Info:
    case ServiceKind::On:
    case ServiceKind::Off:
        return strKey == "port" || strKey == "id";
    case ServiceKind::Show:
    case ServiceKind::Bright:
        return strKey == "port" || strKey == "id" || strKey == "number" || strKey == "level";
    case ServiceKind::Download:
        return strKey == "port" || strKey == "id" || strKey == "slot" || strKey == "block" ||
               strKey == "path" || strKey == "options";
    case ServiceKind::Scan:
        return strKey == "port" || strKey == "ids";
    case ServiceKind::Slots:
        return strKey == "id";
    case ServiceKind::Subscribe:
    case ServiceKind::Lines:
        return false;
    }
    return false;
}
} // namespace

std::optional<ServiceRequest>
ReadServiceRequest(std::string_view line, std::optional<JsonValue>& tag, ServiceRefusal& refusal)
{
    // Cleared first, so a refusal that comes before any tag is found leaves no tag from an earlier
    // call.
    tag.reset();
    std::vector<std::pair<std::string, JsonValue>> vecFields;
    std::string strWhy;
    if (!ReadJsonObject(line, vecFields, strWhy))
    {
        Refuse(refusal, CLI_USAGE, "not a request (one JSON object a line): " + strWhy);
        return std::nullopt;
    }
    const CFields fields(vecFields);
    // Taken before any other check, so even a request refused below can have its tag echoed in the
    // refusal.
    if (const JsonValue* p = fields.Find("tag"))
        tag = *p;
    std::optional<std::string> kind;
    if (!fields.Text("kind", kind, refusal))
        return std::nullopt;
    if (!kind)
    {
        Refuse(refusal, CLI_USAGE, "a request names its \"kind\"");
        return std::nullopt;
    }
    const KindName* pKind = nullptr;
    for (const KindName& k : s_kinds)
        if (*kind == k.pszName)
            pKind = &k;
    if (!pKind)
    {
        Refuse(refusal, CLI_USAGE, "unknown request \"" + PrintableText(*kind) + "\"");
        return std::nullopt;
    }

    ServiceRequest request;
    request.nKind = pKind->nKind;
    request.strKind = pKind->pszName;
    request.tag = tag;
    // Unknown fields are refused before any value is read, so "port" on "slots" fails here instead
    // of being ignored.
    for (const auto& field : vecFields)
        if (field.first != "kind" && field.first != "tag" && !Known(request.nKind, field.first))
        {
            Refuse(refusal, CLI_USAGE,
                   "\"" + request.strKind + "\" takes no field \"" + PrintableText(field.first) +
                       "\"");
            return std::nullopt;
        }

    std::optional<std::string> port;
    if (!fields.Text("port", port, refusal))
        return std::nullopt;
    // An empty port string counts as missing.
    if (pKind->bPort)
    {
        if (!port || port->empty())
        {
            Refuse(refusal, CLI_USAGE, "\"" + request.strKind + "\" names a \"port\"");
            return std::nullopt;
        }
        request.strPort = *port;
    }
    std::optional<std::int64_t> id;
    // When "id" is absent, byDeviceID keeps its default of 1; for "slots", filterId is set only
    // when an id was sent, so no id means every id.
    if (!fields.Number("id", 0, 255, id, refusal))
        return std::nullopt;
    if (id)
        request.byDeviceID = static_cast<BYTE>(*id);
    if (request.nKind == ServiceKind::Slots && id)
        request.filterId = static_cast<BYTE>(*id);

    std::optional<std::int64_t> number;
    switch (request.nKind)
    {
    case ServiceKind::Show:
        // Any whole number: the check of the number (three digits, the panel's
        // range) is the module request's, with the CLI's words.
        if (!fields.Number("number", 0, 999999999, number, refusal))
            return std::nullopt;
        if (!number)
        {
            Refuse(refusal, CLI_USAGE, "\"show\" takes a picture \"number\"");
            return std::nullopt;
        }
        // The upper bound of 999999999 keeps the cast to int exact.
        request.nNumber = static_cast<int>(*number);
        break;
    case ServiceKind::Bright:
        if (!fields.Number("level", 0, BRIGHTNESS_HIGHEST, number, refusal))
            return std::nullopt;
        if (!number)
        {
            Refuse(refusal, CLI_USAGE, "\"bright\" takes a \"level\" 0 to 15");
            return std::nullopt;
        }
        request.nNumber = static_cast<int>(*number);
        break;
    case ServiceKind::Download:
    {
        if (!fields.Number("slot", 0, 999999999, number, refusal))
            return std::nullopt;
        std::optional<std::string> block;
        std::optional<std::string> path;
        std::optional<std::string> options;
        if (!fields.Text("block", block, refusal) || !fields.Text("path", path, refusal) ||
            !fields.Text("options", options, refusal))
            return std::nullopt;
        // Slot and block are required; path and options are optional and become empty strings.
        if (!number || !block)
        {
            Refuse(refusal, CLI_USAGE, "\"download\" takes a \"slot\" and a \"block\" (base64)");
            return std::nullopt;
        }
        // A block whose length is not a multiple of four, or whose padding is wrong, is refused
        // here.
        if (!DecodeBase64(*block, request.vecBlock))
        {
            Refuse(refusal, CLI_USAGE, "the \"block\" is not base64");
            return std::nullopt;
        }
        request.nNumber = static_cast<int>(*number);
        request.strPath = path.value_or("");
        request.strOptions = options.value_or("");
        break;
    }
    case ServiceKind::Scan:
    {
        std::optional<std::string> ids;
        if (!fields.Text("ids", ids, refusal))
            return std::nullopt;
        // Without "ids", every id from 0 to 254 is asked; 255 is not included.
        if (!ids)
            for (int n = 0; n < 255; ++n)
                request.vecScanIds.push_back(static_cast<BYTE>(n));
        else if (!ReadIdList(*ids, request.vecScanIds))
        {
            Refuse(refusal, CLI_USAGE,
                   "\"ids\" takes device ids and ranges, e.g. \"1,2,5-9\", not \"" +
                       PrintableText(*ids) + "\"");
            return std::nullopt;
        }
        break;
    }
    default:
        break;
    }
    return request;
}

bool DecodeBase64(std::string_view text, std::vector<BYTE>& vecBytes)
{
    vecBytes.clear();
    // Padding is required, so every valid text comes in whole groups of four characters, and three
    // bytes per group is enough to reserve.
    if (text.size() % 4 != 0)
        return false;
    vecBytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4)
    {
        const bool bLast = i + 4 == text.size();
        std::array<int, 4> values{};
        int nPad = 0;
        for (int k = 0; k < 4; ++k)
        {
            const char c = text[i + static_cast<std::size_t>(k)];
            // '=' is accepted only in the third or fourth place of the last group; anywhere else
            // it reaches Base64Value and fails.
            if (c == '=' && bLast && k >= 2)
            {
                ++nPad;
                values[static_cast<std::size_t>(k)] = 0;
                continue;
            }
            // Once a '=' is seen, any later non-'=' character fails, e.g. "QQ=A".
            if (nPad > 0)
                return false; // data after padding
            values[static_cast<std::size_t>(k)] = Base64Value(c);
            if (values[static_cast<std::size_t>(k)] < 0)
                return false;
        }
        // Worked example: "QQ==" gives 0x410000, so one byte, 0x41, is pushed and the low 16 bits
        // are zero. "QR==" gives 0x411000, whose low bits 0x1000 are refused below.
        const unsigned nBits = unsigned(values[0]) << 18 | unsigned(values[1]) << 12 |
                               unsigned(values[2]) << 6 | unsigned(values[3]);
        vecBytes.push_back(static_cast<BYTE>(nBits >> 16));
        if (nPad < 2)
            vecBytes.push_back(static_cast<BYTE>(nBits >> 8));
        if (nPad < 1)
            vecBytes.push_back(static_cast<BYTE>(nBits));
        // Bits the padding leaves over must be zero: one text, one block.
        if ((nPad == 2 && (nBits & 0xFFFF)) || (nPad == 1 && (nBits & 0xFF)))
            return false;
    }
    return true;
}

std::string EncodeBase64(const BYTE* p, std::size_t n)
{
    std::string str;
    // Four characters for every started group of three bytes: n = 4 gives 8 characters.
    str.reserve((n + 2) / 3 * 4);
    for (std::size_t i = 0; i < n; i += 3)
    {
        const std::size_t nLeft = n - i;
        // Bytes past the end are read as zero, so p[n] is never touched.
        const unsigned nBits = unsigned(p[i]) << 16 | (nLeft > 1 ? unsigned(p[i + 1]) << 8 : 0) |
                               (nLeft > 2 ? unsigned(p[i + 2]) : 0);
        str += BASE64[(nBits >> 18) & 63];
        str += BASE64[(nBits >> 12) & 63];
        // With one byte left the group ends in "==", with two bytes in a single "=".
        str += nLeft > 1 ? BASE64[(nBits >> 6) & 63] : '=';
        str += nLeft > 2 ? BASE64[nBits & 63] : '=';
    }
    return str;
}

bool ReadIdList(std::string_view text, std::vector<BYTE>& vecIds)
{
    vecIds.clear();
    // seen drops repeated ids and keeps the order of first appearance: "5-7,6,1" gives 5, 6, 7, 1.
    std::array<bool, 256> seen{};
    std::size_t nAt = 0;
    auto number = [&](int& n) -> bool
    {
        n = 0;
        std::size_t nDigits = 0;
        // At most four digits are taken, so n stays below 10000 and cannot overflow. "0256" is 256
        // and refused; "00001" stops after four digits and then fails on the leftover '1'.
        while (nAt < text.size() && text[nAt] >= '0' && text[nAt] <= '9' && nDigits < 4)
        {
            n = n * 10 + (text[nAt++] - '0');
            ++nDigits;
        }
        return nDigits > 0 && n <= 255;
    };
    for (;;)
    {
        int nLow = 0;
        if (!number(nLow))
            return false;
        int nHigh = nLow;
        if (nAt < text.size() && text[nAt] == '-')
        {
            ++nAt;
            // A reversed range such as "9-5" is refused.
            if (!number(nHigh) || nHigh < nLow)
                return false;
        }
        for (int n = nLow; n <= nHigh; ++n)
            if (!seen[static_cast<std::size_t>(n)])
            {
                seen[static_cast<std::size_t>(n)] = true;
                vecIds.push_back(static_cast<BYTE>(n));
            }
        // Empty text, spaces, a trailing comma or any other separator fails: "1," parses 1, takes
        // the comma, then finds no digit.
        if (nAt == text.size())
            return true;
        if (text[nAt++] != ',')
            return false;
    }
}

CJsonLine ServiceAnswer(const char* pszKind, const std::string& strRequest,
                        const std::optional<JsonValue>& tag)
{
    CJsonLine line;
    line.String("kind", pszKind);
    // "request" is left out when the caller passes an empty string.
    if (!strRequest.empty())
        line.String("request", strRequest);
    if (tag)
    {
        // The tag goes back with the JSON type it arrived with: string, number, boolean or null.
        switch (tag->nKind)
        {
        case JsonValue::STRING:
            line.String("tag", tag->str);
            break;
        case JsonValue::NUMBER:
            line.Number("tag", tag->n);
            break;
        case JsonValue::BOOLEAN:
            line.Bool("tag", tag->b);
            break;
        case JsonValue::NONE:
            line.Null("tag");
            break;
        }
    }
    return line;
}
