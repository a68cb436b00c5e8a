#include "async/start_detached.h"

#include "diagnostics/error_report.h"

namespace {

QCoro::Task<> guarded(QCoro::Task<> task) {
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        ErrorReport::fromException(failure).log(QStringLiteral("[zone-error] "));
    }
}

}  // namespace

void startDetached(QCoro::Task<> task) {
    // Tasks start eagerly and free themselves when done, so dropping the handle is safe.
    guarded(std::move(task));
}
