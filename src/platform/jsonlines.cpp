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
        // A length of 0 marks a byte that starts no UTF-8 character; it is escaped alone and the
        // loop moves one byte, so the following byte gets its own look.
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
            // A whole character is copied and i jumps past it; the continue skips the single-byte
            // step below.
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
    // More than the opening "{" means a field is already there and needs a separator; the first
    // field gets none.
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
    // The precision comes from the argument, so Fixed("t", 1.23456, 3) writes 1.235.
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

namespace
{
class CLineReader
{
public:
    explicit CLineReader(std::string_view line) : m_line(line) {}

    // The object's fields; false with strWhy on anything else.
    bool Object(std::vector<std::pair<std::string, JsonValue>>& fields, std::string& strWhy)
    {
        Space();
        if (!Take('{'))
            return Fail("not an object", strWhy);
        Space();
        // An empty object "{}" is accepted, but End still allows only spaces after it.
        if (Take('}'))
            return End(strWhy);
        for (;;)
        {
            std::string strKey;
            JsonValue value;
            Space();
            if (!String(strKey))
                return Fail("a field name is not a string", strWhy);
            Space();
            if (!Take(':'))
                return Fail("no ':' after a field name", strWhy);
            Space();
            if (!Value(value))
                return Fail("field \"" + PrintableText(strKey) +
                                "\" has no value this reader takes",
                            strWhy);
            // Fields keep the order they were written in, and a repeated key is kept twice.
            fields.emplace_back(std::move(strKey), std::move(value));
            Space();
            if (Take('}'))
                return End(strWhy);
            if (!Take(','))
                return Fail("no ',' or '}' after a field", strWhy);
        }
    }

private:
    bool Fail(const std::string& strText, std::string& strWhy)
    {
        strWhy = strText;
        return false;
    }
    bool End(std::string& strWhy)
    {
        Space();
        return m_nAt == m_line.size() || Fail("text after the object", strWhy);
    }
    void Space()
    {
        // Skipping '\r' lets a line with a Windows line end parse.
        while (m_nAt < m_line.size() &&
               (m_line[m_nAt] == ' ' || m_line[m_nAt] == '\t' || m_line[m_nAt] == '\r'))
            ++m_nAt;
    }
    bool Take(char c)
    {
        if (m_nAt < m_line.size() && m_line[m_nAt] == c)
        {
            ++m_nAt;
            return true;
        }
        return false;
    }
    bool Word(std::string_view word)
    {
        if (m_line.substr(m_nAt, word.size()) != word)
            return false;
        m_nAt += word.size();
        return true;
    }
    bool Hex4(unsigned& nCode)
    {
        // m_nAt never exceeds the size, so this subtraction cannot wrap; with fewer than 4
        // characters left, nothing is read.
        if (m_line.size() - m_nAt < 4)
            return false;
        nCode = 0;
        for (int i = 0; i < 4; ++i)
        {
            const char c = m_line[m_nAt++];
            nCode <<= 4;
            if (c >= '0' && c <= '9')
                nCode |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                nCode |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                nCode |= unsigned(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }
    static void AppendUtf8(std::string& str, unsigned nCode)
    {
        // Here it is only called with codes of 0x100 and up. For example, 0x20AC takes the
        // three-byte branch and yields E2 82 AC.
        if (nCode < 0x800)
        {
            str += char(0xC0 | (nCode >> 6));
        }
        else if (nCode < 0x10000)
        {
            str += char(0xE0 | (nCode >> 12));
            str += char(0x80 | ((nCode >> 6) & 0x3F));
        }
        else
        {
            str += char(0xF0 | (nCode >> 18));
            str += char(0x80 | ((nCode >> 12) & 0x3F));
            str += char(0x80 | ((nCode >> 6) & 0x3F));
        }
        str += char(0x80 | (nCode & 0x3F));
    }
    bool String(std::string& str)
    {
        if (!Take('"'))
            return false;
        while (m_nAt < m_line.size())
        {
            const char c = m_line[m_nAt++];
            if (c == '"')
                return true;
            // A raw control byte inside a string is refused; the writer always escapes these.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\')
            {
                str += c;
                continue;
            }
            if (m_nAt >= m_line.size())
                return false;
            const char e = m_line[m_nAt++];
            switch (e)
            {
            case '"':
            case '\\':
            case '/':
                str += e;
                break;
            case 'b':
                str += '\b';
                break;
            case 'f':
                str += '\f';
                break;
            case 'n':
                str += '\n';
                break;
            case 'r':
                str += '\r';
                break;
            case 't':
                str += '\t';
                break;
            case 'u':
            {
                unsigned nCode = 0;
                if (!Hex4(nCode))
                    return false;
                // The writer gives each byte that is no UTF-8 (and each
                // control byte) as \u00XX: that byte again.
                if (nCode < 0x100)
                    str += static_cast<char>(nCode);
                else if (nCode >= 0xD800 && nCode < 0xDC00)
                {
                    unsigned nLow = 0;
                    if (!Word("\\u") || !Hex4(nLow) || nLow < 0xDC00 || nLow >= 0xE000)
                        return false;
                    AppendUtf8(str, 0x10000 + ((nCode - 0xD800) << 10) + (nLow - 0xDC00));
                }
                else if (nCode >= 0xDC00 && nCode < 0xE000)
                    return false;
                else
                    AppendUtf8(str, nCode);
                break;
            }
            default:
                return false;
            }
        }
        // The line ended before a closing quote.
        return false;
    }
    bool Value(JsonValue& value)
    {
        if (m_nAt >= m_line.size())
            return false;
        if (m_line[m_nAt] == '"')
        {
            value.nKind = JsonValue::STRING;
            return String(value.str);
        }
        if (Word("true") || Word("false"))
        {
            value.nKind = JsonValue::BOOLEAN;
            // After Word, m_nAt is past the word, and four back is 't' only for "true" ("false"
            // has 'a' there).
            value.b = m_line[m_nAt - 4] == 't';
            return true;
        }
        if (Word("null"))
        {
            value.nKind = JsonValue::NONE;
            return true;
        }
        // Whole numbers only, at most 18 digits: no overflow.
        const bool bNegative = Take('-');
        // A '-' followed by no digits fails below, and a '+' is never taken. After the digits, a
        // '.' or an exponent is left in place, so Object fails at its ',' or '}' check.
        std::int64_t n = 0;
        int nDigits = 0;
        while (m_nAt < m_line.size() && m_line[m_nAt] >= '0' && m_line[m_nAt] <= '9')
        {
            // 18 digits reach at most 10^18 - 1, below the int64 maximum of about 9.22 * 10^18, so
            // n * 10 never overflows.
            if (++nDigits > 18)
                return false;
            n = n * 10 + (m_line[m_nAt++] - '0');
        }
        if (nDigits == 0)
            return false;
        value.nKind = JsonValue::NUMBER;
        value.n = bNegative ? -n : n;
        return true;
    }

    std::string_view m_line;
    std::size_t m_nAt = 0;
};
} // namespace

bool ReadJsonObject(std::string_view line, std::vector<std::pair<std::string, JsonValue>>& fields,
                    std::string& strWhy)
{
    // Clearing first keeps fields from an earlier call out. On failure, the list holds the fields
    // read before the error.
    fields.clear();
    return CLineReader(line).Object(fields, strWhy);
}
