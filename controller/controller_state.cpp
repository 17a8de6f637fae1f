// The controller's shared state and one connection's session: the lookups
// by index group and by name, and the symbol handles, which are unique
// across the controller and counted there while a session holds them.
#include "controller/controller_state.h"

namespace dz::controller {

namespace {

// How many values of the handle counter a new handle may pass over while
// they are still held by the session; only after the 32-bit counter wraps
// can that happen at all.
constexpr int kMaxHandleTries = 1000000;

}  // namespace

ControllerState::ControllerState(Config config) : m_config(std::move(config))
{
    for (size_t i = 0; i < m_config.areas.size(); ++i)
        m_by_group[m_config.areas[i].group] = static_cast<int>(i);
    for (size_t i = 0; i < m_config.variables.size(); ++i)
        m_by_name[fold_name(m_config.variables[i].name)] = static_cast<int>(i);
    run_state = m_config.run_state;
    device_state = m_config.device_state;
}

int ControllerState::find_area(uint32_t group) const noexcept
{
    const auto it = m_by_group.find(group);
    return it == m_by_group.end() ? -1 : it->second;
}

int ControllerState::find_variable(const std::string& name) const
{
    const auto it = m_by_name.find(fold_name(name));
    return it == m_by_name.end() ? -1 : it->second;
}

uint32_t ControllerState::next_handle() noexcept
{
    uint32_t h;
    do
        h = ++m_handle_counter;
    while (h == 0);
    return h;
}

Session::Session(ControllerState& state)
    : fired(state.config().faults.size(), 0), m_state(state)
{
}

Session::~Session()
{
    m_state.m_open_handles -= static_cast<uint32_t>(m_handles.size());
}

uint32_t Session::open_handle(int variable)
{
    if (m_handles.size() >= m_state.config().max_handles)
        return 0;
    uint32_t h = m_state.next_handle();
    // After a wrap of the 32-bit counter a value may still be held here.
    for (int tries = 0; m_handles.count(h) && tries < kMaxHandleTries; ++tries)
        h = m_state.next_handle();
    m_handles.emplace(h, variable);
    ++m_state.m_open_handles;
    return h;
}

int Session::variable_of(uint32_t handle) const
{
    const auto it = m_handles.find(handle);
    return it == m_handles.end() ? -1 : it->second;
}

bool Session::close_handle(uint32_t handle)
{
    if (m_handles.erase(handle) == 0)
        return false;
    --m_state.m_open_handles;
    return true;
}

}  // namespace dz::controller
