/*
 * Saves the three XDG variables, points them at folders under a new temporary root and, on
 * destruction, restores each one, unsetting those that were unset, then deletes the root with its
 * contents.
 */
#include "ScopedUserDirs.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace
{
std::optional<std::string> Get(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

void Put(const char* name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}
} // namespace

CScopedUserDirs::CScopedUserDirs()
    : m_runtime(Get("XDG_RUNTIME_DIR")), m_config(Get("XDG_CONFIG_HOME")),
      m_state(Get("XDG_STATE_HOME"))
{
    std::string temp = (std::filesystem::temp_directory_path() / "lumivo-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure the root stays empty, IsValid is false and
    // no variable changes.
    if (!::mkdtemp(temp.data()))
        return;
    // Only run is created here; config and state are just named in the variables.
    m_strRoot = temp;
    ::mkdir((m_strRoot + "/run").c_str(), 0700);
    ::setenv("XDG_RUNTIME_DIR", (m_strRoot + "/run").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_strRoot + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (m_strRoot + "/state").c_str(), 1);
}

CScopedUserDirs::~CScopedUserDirs()
{
    Put("XDG_RUNTIME_DIR", m_runtime);
    Put("XDG_CONFIG_HOME", m_config);
    Put("XDG_STATE_HOME", m_state);
    std::error_code ec;
    if (!m_strRoot.empty())
        std::filesystem::remove_all(m_strRoot, ec);
}
