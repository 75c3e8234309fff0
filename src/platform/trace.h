// The debug trace and debug assertions.
//
// Every trace is one call to the sink with the finished text as its only
// content. The sink is silent by default; LUMIVO_TRACE=1 in the environment
// sends traces to standard error. Tests install a capturing sink.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using TraceSink = std::function<void(std::string_view)>;

// printf-style; the text goes to the sink exactly as formatted (no line end added).
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text that came from outside (a module's reply, a file name) made safe for a
// terminal or a label: printable ASCII and well-formed UTF-8 characters stay,
// every other byte (controls such as ESC, DEL, C1 controls, bytes that are
// not UTF-8) shows as '.'. The trace and every printout of such text use it.
std::string PrintableText(std::string_view text);

// The length of the well-formed UTF-8 character that starts at text[i]
// (1 for ASCII), or 0 when the bytes there are not one.
std::size_t Utf8CharLength(std::string_view text, std::size_t i);

// Replaces the sink and returns the previous one. An empty sink is silent.
TraceSink SetTraceSink(TraceSink sink);

// True when a sink is installed (used to avoid formatting costs on hot paths).
bool IsTraceOn();

// A debug assertion: a caller's contract. A failed one is traced as
// "Assertion failed: <expr>" and the operation goes on, as release code would.
#define LUMIVO_ASSERT(expr)                                                                        \
    do                                                                                             \
    {                                                                                              \
        if (!(expr))                                                                               \
            ::LumivoAssertFailed(#expr, __FILE__, __LINE__);                                       \
    } while (0)

void LumivoAssertFailed(const char* expr, const char* file, int line);

// Captures every trace while it lives, then puts the previous sink back.
class CTraceCapture
{
public:
    CTraceCapture();
    ~CTraceCapture();
    CTraceCapture(const CTraceCapture&) = delete;
    CTraceCapture& operator=(const CTraceCapture&) = delete;

    std::vector<std::string> Lines() const;
    bool Contains(std::string_view text) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_vecLines;
    TraceSink m_previous;
};
