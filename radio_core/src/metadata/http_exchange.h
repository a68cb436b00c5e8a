#pragma once

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <chrono>
#include <coroutine>
#include <memory>

#include "metadata/http_answer.h"

class Clock;
class ClockTimer;
class QNetworkAccessManager;
class QNetworkReply;

/// One GET of the metadata client, from send to complete answer, with a deadline on the
/// client's Clock and a bound on the body.
class HttpExchange final : public QObject {
    Q_OBJECT
public:
    /// A request that missed its deadline goes on, and its answer is dropped; after this much
    /// more it is aborted, so stalled servers cannot hold the client's connections for good.
    static constexpr std::chrono::milliseconds lateAnswerLimit{60'000};

    /// Sends `request` with `client`. Completes with the answer (any status) once it is
    /// complete; throws MetadataException when the request fails or `timeout` passes first.
    static QCoro::Task<HttpAnswer> get(QNetworkAccessManager& client, QNetworkRequest request,
                                       Clock& clock, std::chrono::milliseconds timeout);

    ~HttpExchange() override;

private:
    struct Outcome {
        enum class Kind { Pending, Answered, Failed, TimedOut };
        Kind kind = Kind::Pending;
        HttpAnswer answer;
        QString error;
    };
    class Awaiter;

    HttpExchange(QNetworkReply* reply, Clock& clock, std::chrono::milliseconds timeout);
    void readBody(bool mayAbort);
    void finish();
    void deadlinePassed();
    /// Records the outcome and resumes the waiting coroutine. Must be the caller's last use of
    /// `this`: the resumed code may delete the client and with it this exchange.
    void settle(Outcome outcome);

    QNetworkReply* reply_;
    std::unique_ptr<ClockTimer> timer_;
    std::chrono::milliseconds timeout_;
    QByteArray body_;
    bool tooLarge_ = false;
    Outcome outcome_;
    Awaiter* awaiter_ = nullptr;
};
