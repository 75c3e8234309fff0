/*
 * One mutex guards the sink, which is made on first use from the environment and can be swapped.
 * Trace formats into a fixed buffer and hands the text to the sink while holding that mutex.
 * CTraceCapture installs a collecting sink for its lifetime and restores the old one on
 * destruction. PrintableText uses the UTF-8 check to replace unprintable bytes.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Held across formatting and the sink call, so traces from different threads reach the sink one at
// a time.
std::mutex g_traceMutex;

TraceSink DefaultSink()
{
    const char* env = std::getenv("LUMIVO_TRACE");
    if (env && std::strcmp(env, "1") == 0)
        return [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    return {};
}

TraceSink& Sink()
{
    // Built once, on the first use; only LUMIVO_TRACE exactly "1" turns tracing on.
    static TraceSink sink = DefaultSink();
    return sink;
}
} // namespace

void Trace(const char* format, ...)
{
    std::lock_guard lock(g_traceMutex);
    TraceSink& sink = Sink();
    if (!sink)
        return;
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the full length, so a longer text is cut to the 511 bytes the buffer
    // holds.
    sink(std::string_view(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1)));
}

TraceSink SetTraceSink(TraceSink sink)
{
    std::lock_guard lock(g_traceMutex);
    TraceSink previous = std::move(Sink());
    Sink() = std::move(sink);
    return previous;
}

bool IsTraceOn()
{
    std::lock_guard lock(g_traceMutex);
    return static_cast<bool>(Sink());
}

void LumivoAssertFailed(const char* expr, const char* file, int line)
{
    Trace("Assertion failed: %s (%s:%d)\n", expr, file, line);
}

CTraceCapture::CTraceCapture()
{
    // The lambda holds this; the destructor restores the previous sink, so the capture must not
    // outlive its place. m_mutex guards the lines for readers not holding the trace mutex.
    m_previous = SetTraceSink(
        [this](std::string_view text)
        {
            std::lock_guard lock(m_mutex);
            m_vecLines.emplace_back(text);
        });
}

CTraceCapture::~CTraceCapture()
{
    SetTraceSink(std::move(m_previous));
}

std::vector<std::string> CTraceCapture::Lines() const
{
    std::lock_guard lock(m_mutex);
    return m_vecLines;
}

bool CTraceCapture::Contains(std::string_view text) const
{
    std::lock_guard lock(m_mutex);
    // Exact match of one whole trace, not a substring search.
    for (const auto& line : m_vecLines)
        if (line == text)
            return true;
    return false;
}

void CTraceCapture::Clear()
{
    std::lock_guard lock(m_mutex);
    m_vecLines.clear();
}

// i must be below text.size(). Stray continuation bytes and lead bytes C0, C1 and F5 to FF give 0;
// E2 82 AC decodes to U+20AC and gives 3.
std::size_t Utf8CharLength(std::string_view text, std::size_t i)
{
    const auto by = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = by(i);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    unsigned long nCode = 0;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2, nCode = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, nCode = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, nCode = c & 0x07;
    else
        return 0;
    if (i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
    {
        if ((by(i + k) & 0xC0) != 0x80)
            return 0;
        nCode = (nCode << 6) | (by(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 3 && nCode < 0x800) || (n == 4 && nCode < 0x10000) || nCode > 0x10FFFF ||
        (nCode >= 0xD800 && nCode <= 0xDFFF))
        return 0;
    return n;
}

std::string PrintableText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t n = Utf8CharLength(text, i);
        // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F.
        const bool bC1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // Printable ASCII is 0x20 to 0x7E; a bad byte becomes one '.' and only that byte is
        // skipped, so the bytes after it are checked again.
        if (n == 1 ? (c >= 0x20 && c < 0x7F) : (n > 1 && !bC1))
        {
            out.append(text.substr(i, n));
            i += n;
        }
        else
        {
            out += '.';
            i += n > 1 ? n : 1;
        }
    }
    return out;
}
