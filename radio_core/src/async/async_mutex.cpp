/*
 * Guards give the lock back through release(), which either frees it or resumes the oldest waiter
 * inside that very call.
 */
#include "async/async_mutex.h"

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        unlock();
        mutex_ = other.mutex_;
        other.mutex_ = nullptr;
    }
    return *this;
}

void AsyncMutex::Guard::unlock() {
    if (mutex_) {
        AsyncMutex* mutex = mutex_;
        mutex_ = nullptr;
        mutex->release();
    }
}

bool AsyncMutex::tryAcquire() {
    if (locked_) {
        return false;
    }
    locked_ = true;
    return true;
}

void AsyncMutex::release() {
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // The lock stays taken: ownership passes to the oldest waiter.
    const std::coroutine_handle<> next = waiters_.front();
    // Popped before resuming, since the waiter runs inside resume() and may queue or release here
    // again.
    waiters_.pop_front();
    next.resume();
}
