#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio/audio_source.h"

class QTimer;

/// A source for player tests that serves one byte array: all at once or paced, stalling,
/// ending, staying open or failing as the test sets it up. It records every request and keeps
/// every stream it handed out, so a test can see what the player read and released.
class MemoryAudioSource : public AudioSource {
    Q_OBJECT
public:
    enum class Ending { close, keepOpen, fail };
    using Range = std::pair<std::optional<qint64>, std::optional<qint64>>;

    explicit MemoryAudioSource(QByteArray data, QString contentType = QStringLiteral("audio/mpeg"),
                               QObject* parent = nullptr);
    ~MemoryAudioSource() override;

    /// `chunkBytes` every `interval`, the first chunk at once; 0 bytes: everything at once.
    void setPacing(qsizetype chunkBytes, std::chrono::milliseconds interval);
    /// Writes nothing once a stream reaches byte `atByte` of the data, for `pause` or forever.
    void setStall(qsizetype atByte, std::optional<std::chrono::milliseconds> pause);
    /// What happens after the last byte; a failure carries `failure` as its message.
    void setEnding(Ending ending, QString failure = {});
    /// Each answer stops after this many bytes, as a dropped connection would.
    void setAnswerLimit(qsizetype bytes) { answerLimit_ = bytes; }
    /// Live: no source length and no ranges. Otherwise the data is a file of known length.
    void setLive(bool live) { live_ = live; }
    /// Every request fails with this message.
    void setRequestFailure(QString message) { requestFailure_ = std::move(message); }

    QCoro::Task<AudioSourceResponse> request(std::optional<qint64> start,
                                             std::optional<qint64> end) override;

    int requestCount() const { return int(requests_.size()); }
    QList<Range> requests() const { return requests_; }
    QList<std::shared_ptr<AudioByteStream>> streams() const;
    bool allStreamsCancelled() const;

private:
    struct Feed;
    void pump(Feed& feed);

    QByteArray data_;
    QString contentType_;
    qsizetype chunkBytes_ = 0;
    std::chrono::milliseconds interval_{0};
    std::optional<qsizetype> stallAt_;
    std::optional<std::chrono::milliseconds> stallPause_;
    Ending ending_ = Ending::close;
    QString failure_;
    std::optional<qsizetype> answerLimit_;
    bool live_ = true;
    QString requestFailure_;
    QList<Range> requests_;
    std::vector<std::unique_ptr<Feed>> feeds_;
};
