#pragma once
#include <coroutine>
#include <utility>
#include <vector>

/// Opens on release(); a fake player's load waits on it, so the load stays pending.
/// Resumes its waiters directly (QCoro's signal awaiter can outlive its frame here).
class LoadGate {
public:
    bool await_ready() const noexcept { return open_; }
    void await_suspend(std::coroutine_handle<> waiter) { waiters_.push_back(waiter); }
    void await_resume() const noexcept {}

    void release() {
        open_ = true;
        for (std::coroutine_handle<> waiter : std::exchange(waiters_, {})) {
            waiter.resume();
        }
    }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};
