#pragma once

#include <qcoro/qcorotask.h>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <type_traits>

/// Runs the event loop until `task` is done and returns its result or rethrows its failure.
/// (QCoro::waitFor of QCoro 0.8 neither rethrows nor returns when the task fails.)
template <typename T>
T awaitBlocking(QCoro::Task<T>&& task) {
    QEventLoop loop;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                result.emplace(co_await std::move(task));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    runner();
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}
