#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QThread>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

/// One background thread that runs jobs one at a time, in the order they were given, and
/// resumes each awaiting coroutine back on the thread that owns this object.
///
///     const int rows = co_await worker.run([&db] { return db.count(); });
///
/// Exceptions thrown by a job reach the awaiting coroutine.
class WorkerThread final : public QObject {
    Q_OBJECT
public:
    explicit WorkerThread(const QString& name, QObject* parent = nullptr);
    /// Finishes the jobs already queued, then stops the thread. Coroutines still waiting
    /// for a job are not resumed.
    ~WorkerThread() override;

    template <typename F>
    auto run(F job) -> QCoro::Task<std::invoke_result_t<F&>>;

    /// Queues `job` behind the jobs already given, with nobody waiting for it. It must not
    /// throw. Callable from any thread, the worker's own included.
    void post(std::function<void()> job);

    bool isCurrentThread() const { return QThread::currentThread() == &thread_; }

private:
    template <typename R>
    struct Outcome {
        std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
        std::exception_ptr error;
    };

    class Awaiter {
    public:
        Awaiter(WorkerThread& worker, std::function<void()> job)
            : worker_(worker), job_(std::move(job)) {}
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) {
            worker_.dispatch(std::move(job_), waiter);
        }
        void await_resume() const noexcept {}

    private:
        WorkerThread& worker_;
        std::function<void()> job_;
    };

    void dispatch(std::function<void()> job, std::coroutine_handle<> waiter);

    QThread thread_;
    QObject* context_ = nullptr;  // lives on thread_; receives the jobs
};

template <typename F>
auto WorkerThread::run(F job) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto outcome = std::make_shared<Outcome<R>>();
    // A named awaiter: GCC 12 mishandles a temporary one that owns a std::function.
    Awaiter awaiter(*this, [outcome, job = std::move(job)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
                outcome->value.emplace(true);
            } else {
                outcome->value.emplace(job());
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
    });
    co_await awaiter;
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if constexpr (!std::is_void_v<R>) {
        co_return std::move(*outcome->value);
    }
}
