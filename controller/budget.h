// The memory that frames being received and replies waiting to be sent may
// hold, across all connections: a count of bytes against a fixed budget.
//
// A request whose memory is at most kSmallRequest bytes may use the whole
// budget; a larger one may not take the last eighth, which stays for small
// requests. So a few senders that hold large frames half sent can never keep
// other clients' ordinary requests out.
#pragma once

#include <atomic>
#include <cstddef>

namespace dz::controller {

class FrameBudget {
public:
    static constexpr size_t kSmallRequest = 64 * 1024;

    explicit FrameBudget(size_t bytes) noexcept : m_budget(bytes), m_reserve(bytes / 8) {}
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // Takes `bytes` more for a request that then holds `total` bytes in all
    // (what decides whether it is small); false, taking nothing, when they
    // do not fit.
    bool acquire(size_t bytes, size_t total) noexcept
    {
        const size_t limit = total > kSmallRequest ? m_budget - m_reserve : m_budget;
        size_t used = m_used.load();
        do {
            if (bytes > limit || used > limit - bytes)
                return false;
        } while (!m_used.compare_exchange_weak(used, used + bytes));
        return true;
    }
    void release(size_t bytes) noexcept { m_used -= bytes; }

    size_t used() const noexcept { return m_used.load(); }
    size_t budget() const noexcept { return m_budget; }

private:
    const size_t m_budget;
    const size_t m_reserve;
    std::atomic<size_t> m_used{0};
};

// What one request holds of the budget; given back on scope exit.
class BudgetHold {
public:
    explicit BudgetHold(FrameBudget& budget) noexcept : m_budget(budget) {}
    ~BudgetHold() { m_budget.release(m_held); }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;

    // Holds exactly `bytes` from now on: less always succeeds, more only
    // when it fits (otherwise the hold stays as it was).
    bool hold(size_t bytes) noexcept
    {
        if (bytes <= m_held) {
            m_budget.release(m_held - bytes);
        } else if (!m_budget.acquire(bytes - m_held, bytes)) {
            return false;
        }
        m_held = bytes;
        return true;
    }
    size_t held() const noexcept { return m_held; }

private:
    FrameBudget& m_budget;
    size_t m_held = 0;
};

}  // namespace dz::controller
