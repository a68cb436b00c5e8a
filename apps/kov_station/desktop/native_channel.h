#pragma once

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>

/// A named method channel from the host executable to the application library, in process:
/// the host invokes methods by name, the application installs the one handler that answers
/// them. An invocation without a handler has no effect, and the host never waits for a reply.
class NativeChannel final : public QObject {
    Q_OBJECT
public:
    /// Answers one call; the result is the reply (an invalid QVariant for an empty success).
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant arguments)>;

    explicit NativeChannel(QString name, QObject* parent = nullptr);

    const QString& name() const { return name_; }

    /// Installs `handler`, replacing any other; an empty handler removes it.
    void setMethodCallHandler(Handler handler);
    bool hasHandler() const { return static_cast<bool>(handler_); }

    /// Delivers a call to the handler on the next turn of the event loop. The reply is dropped;
    /// a failure of the handler is logged and goes no further.
    void invokeMethod(const QString& method, const QVariant& arguments = {});

    /// Runs a call now and waits for its reply; for tests and for callers that want the answer.
    /// Without a handler the reply is an invalid QVariant.
    QCoro::Task<QVariant> call(QString method, QVariant arguments = {});

private:
    QString name_;
    Handler handler_;
};
