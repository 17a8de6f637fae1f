// Registry helpers shared by the registration and the route table.
#pragma once

#include <windows.h>

namespace dz::router {

// An open registry key, closed on scope exit.
class UniqueKey {
public:
    UniqueKey() noexcept = default;
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    ~UniqueKey() { Reset(); }
    HKEY Get() const noexcept { return m_h; }
    HKEY* Put() noexcept { Reset(); return &m_h; }
    void Reset() noexcept { if (m_h) RegCloseKey(m_h); m_h = nullptr; }

private:
    HKEY m_h = nullptr;
};

}  // namespace dz::router
