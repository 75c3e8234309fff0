#include "platform/jsonlines.h"

#include "platform/trace.h"

#include <cstdio>

std::string JsonString(std::string_view str)
{
    std::string out = "\"";
    out.reserve(str.size() + 2);
    for (std::size_t i = 0; i < str.size();)
    {
        const char c = str[i];
        const unsigned char by = static_cast<unsigned char>(c);
        const std::size_t n = Utf8CharLength(str, i);
        if (c == '"' || c == '\\')
            out += std::string("\\") + c;
        else if (by < 0x20 || by == 0x7F || n == 0)
        {
            char sz[8];
            std::snprintf(sz, sizeof sz, "\\u%04x", by);
            out += sz;
        }
        else
        {
            out.append(str.substr(i, n));
            i += n;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

CJsonLine& CJsonLine::Field(std::string_view key, std::string_view json)
{
    const bool bSpaced = m_nStyle == STYLE_SPACED;
    if (m_strText.size() > 1)
        m_strText += bSpaced ? ", " : ",";
    m_strText += JsonString(key);
    m_strText += bSpaced ? ": " : ":";
    m_strText += json;
    return *this;
}

CJsonLine& CJsonLine::String(std::string_view key, std::string_view value)
{
    return Field(key, JsonString(value));
}

CJsonLine& CJsonLine::StringOrNull(std::string_view key, std::string_view value)
{
    return value.empty() ? Null(key) : String(key, value);
}

CJsonLine& CJsonLine::Number(std::string_view key, std::int64_t nValue)
{
    return Field(key, std::to_string(nValue));
}

CJsonLine& CJsonLine::Fixed(std::string_view key, double dValue, int nDecimals)
{
    char sz[64];
    std::snprintf(sz, sizeof sz, "%.*f", nDecimals, dValue);
    return Field(key, sz);
}

CJsonLine& CJsonLine::Bool(std::string_view key, bool bValue)
{
    return Field(key, bValue ? "true" : "false");
}

CJsonLine& CJsonLine::Null(std::string_view key)
{
    return Field(key, "null");
}
