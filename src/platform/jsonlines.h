// JSON lines: one JSON object a line, as lumivo-sim's frames.jsonl and
// `lumivo-cli program --record` write them.
//
// Any bytes make a valid line: well-formed UTF-8 passes through as it is; a
// control byte, DEL, and each byte that is not part of a UTF-8 character (a
// module's text or a file name may hold any) is written \u00XX. Nothing is
// lost for a reader that knows the text was bytes, and every line parses.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A JSON string (quotes included) of any bytes.
std::string JsonString(std::string_view str);

// One object, its fields in the order added, without a line end.
class CJsonLine
{
public:
    enum Style
    {
        STYLE_COMPACT, // {"a":1,"b":2}
        STYLE_SPACED,  // {"a": 1, "b": 2}
    };
    explicit CJsonLine(Style nStyle = STYLE_COMPACT) : m_nStyle(nStyle) {}

    CJsonLine& String(std::string_view key, std::string_view value);
    // null for an empty value: a field that was not known.
    CJsonLine& StringOrNull(std::string_view key, std::string_view value);
    CJsonLine& Number(std::string_view key, std::int64_t nValue);
    // A fixed number of decimals ("%.3f").
    CJsonLine& Fixed(std::string_view key, double dValue, int nDecimals);
    CJsonLine& Bool(std::string_view key, bool bValue);
    CJsonLine& Null(std::string_view key);

    std::string Text() const { return m_strText + "}"; }

private:
    CJsonLine& Field(std::string_view key, std::string_view json);

    Style m_nStyle;
    std::string m_strText = "{";
};

// ---- reading: a strict little reader for flat objects ----

// A field's value: a string, a whole number (at most 18 digits), true or
// false, or null. Arrays, objects and fractions are not read.
struct JsonValue
{
    enum Kind
    {
        STRING,
        NUMBER,
        BOOLEAN,
        NONE, // null
    } nKind = NONE;
    std::string str;
    std::int64_t n = 0;
    bool b = false;
};

// The fields of one flat object (the whole line, spaces around it allowed), in
// the order written; a \u00XX escape gives that byte back, as the writer puts
// any byte that is no UTF-8. False with the reason in strWhy on anything else.
// Never trusts the bytes: any input gives a result without reading outside them.
bool ReadJsonObject(std::string_view line, std::vector<std::pair<std::string, JsonValue>>& fields,
                    std::string& strWhy);
