#pragma once
#include <QString>
#include <coroutine>
#include <utility>
#include <vector>

#include "audio/audio_player_error.h"

/// Holds the coroutines that await it until release(); release(failure) makes them fail with
/// an AudioPlayerError instead. A fake player's load or stop waits on it, so the call stays
/// pending. Resumes its waiters directly (QCoro's signal awaiter can outlive its frame here).
class LoadGate {
public:
    LoadGate() = default;
    LoadGate(const LoadGate&) = delete;
    LoadGate& operator=(const LoadGate&) = delete;

    bool await_ready() const noexcept { return open_; }
    void await_suspend(std::coroutine_handle<> waiter) { waiters_.push_back(waiter); }
    void await_resume() const {
        if (!failure_.isEmpty()) {
            throw AudioPlayerError(failure_);
        }
    }

    void release(const QString& failure = {}) {
        open_ = true;
        failure_ = failure;
        for (std::coroutine_handle<> waiter : std::exchange(waiters_, {})) {
            waiter.resume();
        }
    }

private:
    bool open_ = false;
    QString failure_;
    std::vector<std::coroutine_handle<>> waiters_;
};
