// A private temporary folder that stands in for the user's runtime,
// configuration and state folders while it lives (named events, port maps,
// the slot map), so tests never touch the real ones and never meet each other's.
#pragma once

#include <optional>
#include <string>

class CScopedUserDirs
{
public:
    CScopedUserDirs();
    ~CScopedUserDirs();
    CScopedUserDirs(const CScopedUserDirs&) = delete;
    CScopedUserDirs& operator=(const CScopedUserDirs&) = delete;

    bool IsValid() const { return !m_strRoot.empty(); }
    // <root>/run is XDG_RUNTIME_DIR, <root>/config is XDG_CONFIG_HOME,
    // <root>/state is XDG_STATE_HOME (the slot map).
    const std::string& Root() const { return m_strRoot; }

private:
    std::string m_strRoot;
    std::optional<std::string> m_runtime;
    std::optional<std::string> m_config;
    std::optional<std::string> m_state;
};
