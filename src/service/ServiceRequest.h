// lumivod's protocol, the reading side: one JSON object a line, each naming its
// kind; the requests a client may send and how their fields are checked. The
// protocol is written down in docs/service.md.
#pragma once

#include "platform/jsonlines.h"
#include "platform/win32.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The protocol's version, sent in the version object on connect. A change
// that an older client would misread raises it.
inline constexpr int SERVICE_PROTOCOL_VERSION = 1;

// The longest request line, its line end not counted: a data block of the
// header's largest length (65535 bytes) in base64 is 87380 characters; the
// rest leaves room for the other fields. A longer line is refused and the
// connection closed (docs/service.md).
inline constexpr std::size_t SERVICE_LINE_LIMIT = 96 * 1024;

enum class ServiceKind
{
    Info,      // the module's model, firmware and panel (the info frame)
    Show,      // a picture number shown
    Bright,    // a brightness level 0 to 15
    On,        // the panel on
    Off,       // the panel off
    Download,  // an encoded data block into a slot: header, block, store as one unit
    Slots,     // the slot map's entries
    Scan,      // the ids that answer on a line
    Subscribe, // the events from now on
    Lines,     // the lines the service holds and has open
};

// One request, its fields checked.
struct ServiceRequest
{
    ServiceKind nKind = ServiceKind::Info;
    std::string strKind;          // as sent: "info", "show", ...
    std::optional<JsonValue> tag; // the client's own mark, given back in every answer
    std::string strPort;          // the module requests and scan
    BYTE byDeviceID = 1;          // as lumivo-cli's --id, default 1
    int nNumber = 0;              // show: the picture; bright: the level; download: the slot
    std::vector<BYTE> vecBlock;   // download: the data block, decoded
    std::string strPath;          // download: the picture's path, for the slot map only
    std::string strOptions;       // download: how it was laid on the panel, for the slot map
    std::vector<BYTE> vecScanIds; // scan: the ids asked (default 0 to 254)
    std::optional<BYTE> filterId; // slots: only this device id
};

// A request refused before it reached a line: the exit code and the words.
struct ServiceRefusal
{
    int nExit = 0;
    std::string strWhy;
};

// Reads one line (without its line end). The request, or the refusal; the
// tag, when the line was an object that carried one, in tag either way.
std::optional<ServiceRequest>
ReadServiceRequest(std::string_view line, std::optional<JsonValue>& tag, ServiceRefusal& refusal);

// Base64 (RFC 4648, the standard alphabet, padding required), the encoding of
// a download's block. False for any other character, a bad length or padding.
bool DecodeBase64(std::string_view text, std::vector<BYTE>& vecBytes);
std::string EncodeBase64(const BYTE* p, std::size_t n);

// Device ids as a list of numbers and ranges, "1,2,5-9" (each 0 to 255).
// False for anything else or an empty list.
bool ReadIdList(std::string_view text, std::vector<BYTE>& vecIds);

// The start of an answer object: {"kind": pszKind, "request": the request's
// kind (when known), "tag": the client's tag (when it sent one), ...
CJsonLine ServiceAnswer(const char* pszKind, const std::string& strRequest,
                        const std::optional<JsonValue>& tag);
