#include "desktop/native_channel.h"

#include <QMetaObject>

#include "async/start_detached.h"

NativeChannel::NativeChannel(QString name, QObject* parent)
    : QObject(parent), name_(std::move(name)) {}

void NativeChannel::setMethodCallHandler(Handler handler) {
    handler_ = std::move(handler);
}

void NativeChannel::invokeMethod(const QString& method, const QVariant& arguments) {
    // Queued, as a message from the host arrives: never inside the caller's own call.
    QMetaObject::invokeMethod(
        this,
        [this, method, arguments] {
            auto drop = [](QCoro::Task<QVariant> reply) -> QCoro::Task<> { co_await reply; };
            startDetached(drop(call(method, arguments)));
        },
        Qt::QueuedConnection);
}

QCoro::Task<QVariant> NativeChannel::call(QString method, QVariant arguments) {
    if (!handler_) {
        co_return QVariant();
    }
    // A copy: the handler may be replaced or removed while this call is in flight.
    const Handler handler = handler_;
    co_return co_await handler(std::move(method), std::move(arguments));
}
