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
