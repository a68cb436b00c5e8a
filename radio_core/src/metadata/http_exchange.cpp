/*
 * Runs one GET as a coroutine: get sends the request, attaches an HttpExchange to the reply and
 * waits, while body chunks, the finished signal and the clock's timer drive the exchange until
 * settle records an outcome. The first outcome is final; signals after it only drain or abort the
 * reply.
 */
#include "metadata/http_exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <utility>

#include "async/clock.h"
#include "metadata/metadata_exception.h"

namespace {

/// Errors that leave no complete answer: connection, TLS, proxy, cancelled, broken framing.
/// HTTP error statuses (content and server errors) still carry a complete answer.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    // Qt numbers network and proxy errors from 1 to 199 and content errors from 201, so a 404
    // (ContentNotFoundError, 203) counts as an answer.
    const int code = error;
    return (code > 0 && code < 200) || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolFailure;
}

QString urlText(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

}  // namespace

// Holds its own copy of the outcome, so await_resume does not touch the exchange.
class HttpExchange::Awaiter {
public:
    explicit Awaiter(HttpExchange* exchange) : exchange_(exchange) {}

    bool await_ready() {
        // An exchange that has already settled must not suspend the coroutine, as nothing would
        // resume it.
        if (exchange_->outcome_.kind == Outcome::Kind::Pending) {
            return false;
        }
        outcome_ = exchange_->outcome_;
        return true;
    }
    void await_suspend(std::coroutine_handle<> waiter) {
        waiter_ = waiter;
        exchange_->awaiter_ = this;
    }
    Outcome await_resume() { return std::move(outcome_); }

private:
    friend class HttpExchange;
    HttpExchange* exchange_;
    std::coroutine_handle<> waiter_;
    Outcome outcome_;
};

HttpExchange::HttpExchange(QNetworkReply* reply, Clock& clock, std::chrono::milliseconds timeout)
    : QObject(reply), reply_(reply), timer_(clock.createTimer()), timeout_(timeout) {
    connect(reply, &QIODevice::readyRead, this, [this] { readBody(true); });
    connect(reply, &QNetworkReply::finished, this, &HttpExchange::finish);
    timer_->setSingleShot(true);
    connect(timer_.get(), &ClockTimer::timeout, this, &HttpExchange::deadlinePassed);
    timer_->start(timeout);
}

HttpExchange::~HttpExchange() {
    // The reply went away unfinished (its client was deleted): the waiter must not hang.
    if (outcome_.kind == Outcome::Kind::Pending && awaiter_) {
        settle({Outcome::Kind::Failed, {}, QStringLiteral("request dropped with its client")});
    }
}

QCoro::Task<HttpAnswer> HttpExchange::get(QNetworkAccessManager& client, QNetworkRequest request,
                                          Clock& clock, std::chrono::milliseconds timeout) {
    const QUrl url = request.url();
    QNetworkReply* reply = client.get(request);
    // Deletion is deferred, so finish, connected later to the same signal, can still read the
    // reply.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // Owned by the reply, so it lives exactly as long as the request.
    Outcome outcome = co_await Awaiter(new HttpExchange(reply, clock, timeout));
    switch (outcome.kind) {
        case Outcome::Kind::Answered:
            co_return outcome.answer;
        case Outcome::Kind::TimedOut:
            throw MetadataException(QStringLiteral("no complete answer within %1 ms: %2")
                                        .arg(timeout.count())
                                        .arg(urlText(url)));
        case Outcome::Kind::Failed:
        // Pending cannot arrive here: await_ready suspends on it, and settle is called only with
        // the other kinds.
        case Outcome::Kind::Pending:
            break;
    }
    throw MetadataException(
        QStringLiteral("request failed: %1: %2").arg(urlText(url), outcome.error));
}

void HttpExchange::readBody(bool mayAbort) {
    // Read even when the bytes are then dropped, so a late answer does not pile up in the reply.
    const QByteArray chunk = reply_->readAll();
    if (outcome_.kind != Outcome::Kind::Pending || tooLarge_) {
        return;  // a dropped answer or a refused body: nothing more to keep
    }
    body_ += chunk;
    if (body_.size() > HttpAnswer::maxBodyBytes) {
        // Set before the abort, because finish must see it to report a refused body instead of the
        // abort's error.
        tooLarge_ = true;
        if (mayAbort) {
            reply_->abort();  // emits finished, which settles the exchange
        }
    }
}

void HttpExchange::finish() {
    if (outcome_.kind != Outcome::Kind::Pending) {
        return;
    }
    // Collects bytes left since the last readyRead; the reply has finished, so there is nothing to
    // abort.
    readBody(false);
    timer_->stop();
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!tooLarge_ && (!status.isValid() || isTransportFailure(reply_->error()))) {
        settle({Outcome::Kind::Failed, {}, reply_->errorString()});
        return;
    }
    HttpAnswer answer{status.toInt(), reply_->rawHeader("Content-Type"), std::move(body_),
                      tooLarge_};
    settle({Outcome::Kind::Answered, std::move(answer), {}});
}

void HttpExchange::deadlinePassed() {
    if (outcome_.kind == Outcome::Kind::Pending) {
        // The same timer now counts the late limit: with a timeout of 5000 ms the abort comes
        // 65000 ms after the start. It is started before settle, after which this object may be
        // gone.
        timer_->start(lateAnswerLimit);
        settle({Outcome::Kind::TimedOut, {}, {}});
        return;
    }
    reply_->abort();
}

void HttpExchange::settle(Outcome outcome) {
    outcome_ = std::move(outcome);
    // Cleared before resuming, since the awaiter does not outlive the coroutine's co_await
    // expression.
    if (Awaiter* awaiter = std::exchange(awaiter_, nullptr)) {
        awaiter->outcome_ = outcome_;
        awaiter->waiter_.resume();
    }
}
