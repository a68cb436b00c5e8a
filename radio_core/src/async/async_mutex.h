#pragma once

#include <QtGlobal>
#include <coroutine>
#include <deque>

/// First-in-first-out lock for coroutines on one thread. Not reentrant.
///
///     auto guard = co_await mutex.lock();
///
/// Waiters get the lock in the order they asked for it; unlock() hands it straight to the
/// next waiter, so a newcomer cannot overtake the queue.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
        Guard(Guard&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { unlock(); }

        bool ownsLock() const { return mutex_ != nullptr; }
        void unlock();

    private:
        AsyncMutex* mutex_ = nullptr;
    };

    class LockAwaiter {
    public:
        explicit LockAwaiter(AsyncMutex& mutex) : mutex_(mutex) {}
        bool await_ready() noexcept { return mutex_.tryAcquire(); }
        void await_suspend(std::coroutine_handle<> waiter) { mutex_.waiters_.push_back(waiter); }
        Guard await_resume() noexcept { return Guard(&mutex_); }

    private:
        AsyncMutex& mutex_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    [[nodiscard]] LockAwaiter lock() { return LockAwaiter(*this); }

    bool isLocked() const { return locked_; }
    qsizetype waiterCount() const { return static_cast<qsizetype>(waiters_.size()); }

private:
    bool tryAcquire();
    void release();

    bool locked_ = false;
    std::deque<std::coroutine_handle<>> waiters_;
};
