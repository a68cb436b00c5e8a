#pragma once

#include <qcoro/qcorotask.h>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

/// What became of a task the test does not wait for in a blocking way. Shared with the
/// coroutine that fills it, so it may outlive the test body either way.
template <typename T>
struct TaskState {
    bool done = false;
    std::optional<T> value;
    QString error;  // what() of the exception, when it failed
};

template <typename T>
QCoro::Task<> collectInto(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
    try {
        state->value = co_await std::move(task);
    } catch (const std::exception& failure) {
        state->error = QString::fromUtf8(failure.what());
    }
    state->done = true;
}

/// A finished void task leaves `value` set to true.
inline QCoro::Task<> collectInto(QCoro::Task<> task, std::shared_ptr<TaskState<bool>> state) {
    try {
        co_await std::move(task);
        state->value = true;
    } catch (const std::exception& failure) {
        state->error = QString::fromUtf8(failure.what());
    }
    state->done = true;
}

inline std::shared_ptr<TaskState<bool>> track(QCoro::Task<> task) {
    auto state = std::make_shared<TaskState<bool>>();
    collectInto(std::move(task), state);
    return state;
}

template <typename T>
std::shared_ptr<TaskState<T>> track(QCoro::Task<T> task) {
    auto state = std::make_shared<TaskState<T>>();
    collectInto(std::move(task), state);
    return state;
}

/// Runs a task that must finish without waiting (on a fake player and a manual clock an
/// operation with nothing to wait for is done on return); its failure is rethrown.
inline bool finishes(QCoro::Task<> task) {
    const std::shared_ptr<TaskState<bool>> state = track(std::move(task));
    if (!state->error.isEmpty()) {
        throw std::runtime_error(state->error.toStdString());
    }
    return state->done;
}
