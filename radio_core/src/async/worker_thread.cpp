#include "async/worker_thread.h"

WorkerThread::WorkerThread(const QString& name, QObject* parent) : QObject(parent) {
    thread_.setObjectName(name);
    context_ = new QObject();
    context_->moveToThread(&thread_);
    thread_.start();
}

WorkerThread::~WorkerThread() {
    // quit() is queued behind the jobs already posted, so they all run first.
    QMetaObject::invokeMethod(
        context_, [this] { thread_.quit(); }, Qt::QueuedConnection);
    thread_.wait();
    delete context_;
}

void WorkerThread::dispatch(std::function<void()> job, std::coroutine_handle<> waiter) {
    // Posting back to `this` is safe: the destructor waits for the thread before `this` goes.
    QMetaObject::invokeMethod(
        context_,
        [this, job = std::move(job), waiter]() mutable {
            job();
            job = nullptr;  // release captures on this thread, before the waiter runs
            QMetaObject::invokeMethod(
                this, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void WorkerThread::post(std::function<void()> job) {
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}
