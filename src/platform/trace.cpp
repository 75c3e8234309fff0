#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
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
