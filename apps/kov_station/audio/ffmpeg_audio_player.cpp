#include "audio/ffmpeg_audio_player.h"

#include <QCoreApplication>
#include <QMediaDevices>
#include <algorithm>
#include <coroutine>
#include <mutex>
#include <optional>

#include "audio/audio_player_error.h"
#include "audio/audio_sink_output.h"
#include "audio/ffmpeg_decoder.h"
#include "audio/null_audio_output.h"
#include "audio/pcm_buffer.h"
#include "audio/source_reader.h"
#include "diagnostics/startup_timeline.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// How far the decoder may run ahead of the output.
constexpr int kBufferMicroseconds = 1'000'000;
// Buffered before playback starts or resumes after a stall: enough to ride out the jitter of a
// live stream without holding the listener back.
constexpr int kReadyMicroseconds = 200'000;

QAudioFormat chooseFormat(FfmpegAudioPlayer::Output output) {
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(2);
    format.setSampleFormat(QAudioFormat::Int16);
    if (output != FfmpegAudioPlayer::Output::automatic) {
        return format;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (!device.isNull() && !device.isFormatSupported(format)) {
        const QAudioFormat preferred = device.preferredFormat();
        if (preferred.isValid() && preferred.sampleFormat() != QAudioFormat::Unknown) {
            return preferred;
        }
    }
    return format;
}

}  // namespace

/// The caller of setAudioSource() waiting for the load's outcome: an empty text when loaded,
/// else the reason it failed. Main thread only.
struct FfmpegAudioPlayer::LoadWait {
    std::coroutine_handle<> waiter;
    std::optional<QString> outcome;

    bool await_ready() const noexcept { return outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter = handle; }
    QString await_resume() const { return *outcome; }

    /// Resumes the waiter from the event loop, never inside the caller (a stop() or the
    /// player's destructor). The waiter touches only this object afterwards.
    static void finish(const std::shared_ptr<LoadWait>& wait, const QString& error) {
        if (!wait || wait->outcome) {
            return;
        }
        wait->outcome = error;
        if (!wait->waiter) {
            return;
        }
        QObject* loop = QCoreApplication::instance();
        if (!loop) {
            wait->waiter.resume();
            return;
        }
        QMetaObject::invokeMethod(
            loop, [wait] { wait->waiter.resume(); }, Qt::QueuedConnection);
    }
};

/// Whether the decoder's input ended and whether a queued source takes over from it: decided
/// under one lock by the decode thread (at the end) and the main thread (queueing).
struct FfmpegAudioPlayer::Handover {
    std::mutex mutex;
    bool queued = false;
    bool inputEnded = false;
};

/// One output's playback: its decode thread, buffer and output, and the source queued to
/// follow the one being decoded.
struct FfmpegAudioPlayer::Session {
    quint64 id = 0;
    std::shared_ptr<PcmBuffer> pcm;
    std::unique_ptr<FfmpegDecoder> decoder;
    std::unique_ptr<AudioOutput> output;
    std::shared_ptr<LoadWait> loadWait;  // until the load's outcome is known
    std::shared_ptr<Handover> handover = std::make_shared<Handover>();
    AudioSource* queued = nullptr;
    std::shared_ptr<LoadWait> queuedWait;  // until the queued source is loaded
    bool opened = false;
    bool continuing = false;  // a queued source is loading behind the audio still playing
    bool drained = false;
};

FfmpegAudioPlayer::FfmpegAudioPlayer(QObject* parent) : FfmpegAudioPlayer(Options{}, parent) {}

FfmpegAudioPlayer::FfmpegAudioPlayer(Options options, QObject* parent)
    : AudioPlayer(parent), options_(options) {
    static std::once_flag quietFfmpeg;
    // Damaged frames are expected in live streams; the player reports what matters itself.
    std::call_once(quietFfmpeg, [] { av_log_set_level(AV_LOG_FATAL); });
    loadTimer_.setSingleShot(true);
    connect(&loadTimer_, &QTimer::timeout, this, [this] {
        onLoadFailed(QStringLiteral("no audio within %1 ms").arg(options_.loadTimeout.count()));
    });
    stallTimer_.setInterval(std::clamp(options_.stallTimeout / 5, std::chrono::milliseconds(20),
                                       std::chrono::milliseconds(500)));
    connect(&stallTimer_, &QTimer::timeout, this, &FfmpegAudioPlayer::checkForStall);
}

FfmpegAudioPlayer::~FfmpegAudioPlayer() {
    dispose();
}

void FfmpegAudioPlayer::setVolume(double volume) {
    volume_ = std::clamp(volume, 0.0, 1.0);
    if (session_ && session_->output) {
        session_->output->setVolume(volume_);
    }
}

QCoro::Task<> FfmpegAudioPlayer::setAudioSource(AudioSource* source) {
    if (disposed_) {
        throw AudioPlayerError(QStringLiteral("the audio player was disposed"));
    }
    if (!source) {
        throw AudioPlayerError(QStringLiteral("no audio source"));
    }
    const std::shared_ptr<LoadWait> wait = beginSession(source);
    // From here on `this` may be gone: only `wait` is used.
    const QString error = co_await *wait;
    if (!error.isEmpty()) {
        throw AudioPlayerError(error);
    }
}

QCoro::Task<> FfmpegAudioPlayer::queueAudioSource(AudioSource* next) {
    if (disposed_) {
        throw AudioPlayerError(QStringLiteral("the audio player was disposed"));
    }
    if (!next) {
        throw AudioPlayerError(QStringLiteral("no audio source"));
    }
    if (!session_ || session_->drained) {
        co_await setAudioSource(next);
        co_return;
    }
    LoadWait::finish(std::exchange(session_->queuedWait, nullptr),
                     QStringLiteral("load cancelled: another source was queued"));
    auto wait = std::make_shared<LoadWait>();
    session_->queued = next;
    session_->queuedWait = wait;
    bool inputEnded = false;
    {
        const std::lock_guard lock(session_->handover->mutex);
        session_->handover->queued = true;
        inputEnded = session_->handover->inputEnded;
    }
    if (inputEnded) {
        if (session_->pcm->reopen()) {
            // The decoder has read the end, but its last audio still plays: the queued source
            // continues into the same buffer.
            continueWithQueued(QString());
        } else {
            // Played out already, or the input failed: the queued source starts in a session
            // of its own once the current one is over.
            qInfo().noquote() << "[player] source queued after the end of the data";
        }
    }
    // From here on `this` may be gone: only `wait` is used.
    const QString error = co_await *wait;
    if (!error.isEmpty()) {
        throw AudioPlayerError(error);
    }
}

QCoro::Task<> FfmpegAudioPlayer::play() {
    if (disposed_) {
        co_return;
    }
    playing_ = true;
    framesAtLastCheck_ = -1;  // a pause is no stall
    startOutput();
    refreshState();
}

QCoro::Task<> FfmpegAudioPlayer::stop() {
    if (disposed_) {
        co_return;
    }
    playing_ = false;
    endSession(QStringLiteral("stopped"));
    refreshState();
}

void FfmpegAudioPlayer::dispose() {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    playing_ = false;
    endSession(QStringLiteral("the audio player was disposed"));
    state_ = PlayerState{};
}

std::shared_ptr<FfmpegAudioPlayer::LoadWait> FfmpegAudioPlayer::beginSession(
    AudioSource* source, std::shared_ptr<LoadWait> wait) {
    endSession(QStringLiteral("another source was set"));
    framesOut_.store(0);
    framesAtLastCheck_ = -1;
    format_ = chooseFormat(options_.output);

    auto session = std::make_unique<Session>();
    session->id = ++lastSessionId_;
    const quint64 id = session->id;
    session->pcm = std::make_shared<PcmBuffer>(format_.bytesForDuration(kBufferMicroseconds),
                                               format_.bytesForDuration(kReadyMicroseconds),
                                               format_.bytesPerFrame());
    session->pcm->setReadyHandler([this, id] { post(id, [this] { refreshState(); }); });
    session->loadWait = wait ? std::move(wait) : std::make_shared<LoadWait>();
    wait = session->loadWait;
    session_ = std::move(session);
    session_->decoder = createDecoder(source);

    loadTimer_.start(options_.loadTimeout);
    stallTimer_.start();
    refreshState();
    if (session_ && session_->id == id) {
        startOutput();
        session_->decoder->start();
    }
    return wait;
}

std::unique_ptr<FfmpegDecoder> FfmpegAudioPlayer::createDecoder(AudioSource* source) {
    const quint64 id = session_->id;
    FfmpegDecoder::Events events;
    events.opened = [this, id](const QString& description) {
        post(id, [this, description] { onOpened(description); });
    };
    events.openFailed = [this, id](const QString& message) {
        post(id, [this, message] { onLoadFailed(message); });
    };
    events.failed = [this, id](const QString& message) {
        post(id, [this, message] { onPlaybackFailed(message); });
    };
    events.inputEnded = [this, id, handover = session_->handover](const QString& failure) {
        {
            const std::lock_guard lock(handover->mutex);
            handover->inputEnded = true;
            if (!handover->queued) {
                return false;
            }
        }
        post(id, [this, failure] { continueWithQueued(failure); });
        return true;
    };
    return std::make_unique<FfmpegDecoder>(std::make_unique<SourceReader>(source, this),
                                           session_->pcm, format_, std::move(events));
}

void FfmpegAudioPlayer::continueWithQueued(const QString& endOfPrevious) {
    qInfo().noquote() << QStringLiteral("[player] input %1; continuing with the queued source")
                             .arg(endOfPrevious.isEmpty() ? QStringLiteral("ended")
                                                          : "failed: " + endOfPrevious);
    session_->decoder->joinAfterHandover();
    {
        const std::lock_guard lock(session_->handover->mutex);
        session_->handover->queued = false;
        session_->handover->inputEnded = false;
    }
    session_->loadWait = std::exchange(session_->queuedWait, nullptr);
    session_->opened = false;
    session_->continuing = true;
    session_->decoder = createDecoder(std::exchange(session_->queued, nullptr));
    loadTimer_.start(options_.loadTimeout);
    session_->decoder->start();
}

void FfmpegAudioPlayer::checkForStall() {
    if (!session_ || !session_->opened || session_->drained || !playing_) {
        framesAtLastCheck_ = -1;
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const qint64 frames = framesOut_.load(std::memory_order_relaxed);
    if (frames != framesAtLastCheck_) {
        framesAtLastCheck_ = frames;
        lastAudioAt_ = now;
        return;
    }
    if (now - lastAudioAt_ >= options_.stallTimeout) {
        onPlaybackFailed(QStringLiteral("no audio for %1s")
                             .arg(QString::number(double(options_.stallTimeout.count()) / 1000)));
    }
}

void FfmpegAudioPlayer::endSession(const QString& why) {
    loadTimer_.stop();
    stallTimer_.stop();
    // Taken out first: events still queued for it find no current session and are dropped.
    const std::unique_ptr<Session> session = std::move(session_);
    if (!session) {
        return;
    }
    LoadWait::finish(session->loadWait, QStringLiteral("load cancelled: ") + why);
    LoadWait::finish(session->queuedWait, QStringLiteral("load cancelled: ") + why);
    if (session->output) {
        session->output->stop();
    }
    session->decoder->stop();
}

void FfmpegAudioPlayer::startOutput() {
    if (!playing_ || !session_ || session_->output || session_->drained) {
        return;
    }
    session_->output = createOutput(session_->pcm);
    session_->output->setVolume(volume_);
}

std::unique_ptr<AudioOutput> FfmpegAudioPlayer::createOutput(
    const std::shared_ptr<PcmBuffer>& pcm) {
    const quint64 id = session_->id;
    AudioOutput::Events events;
    events.drained = [this, id] { post(id, [this] { onDrained(); }); };
    events.failed = [this, id](const QString& message) {
        post(id, [this, message] { onPlaybackFailed(message); });
    };
    QString fallbackReason;
    if (options_.output == Output::automatic) {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            fallbackReason = QStringLiteral("no audio device");
        } else {
            auto sink = std::make_unique<AudioSinkOutput>(device, pcm, format_, events, framesOut_);
            sink->setVolume(volume_);
            if (sink->start()) {
                qInfo().noquote() << "[player] output=" + sink->description();
                return sink;
            }
            fallbackReason = QStringLiteral("audio device did not start: ") + sink->startError();
        }
    }
    auto null = std::make_unique<NullAudioOutput>(options_.output == Output::nullUnpaced
                                                      ? NullAudioOutput::Pace::asFastAsPossible
                                                      : NullAudioOutput::Pace::realTime,
                                                  pcm, format_, events, framesOut_);
    null->start();
    qInfo().noquote() << "[player] output=" + null->description() +
                             (fallbackReason.isEmpty() ? QString() : " (" + fallbackReason + ")");
    return null;
}

void FfmpegAudioPlayer::refreshState() {
    if (disposed_) {
        return;
    }
    ProcessingState processing = ProcessingState::idle;
    if (session_) {
        if (!session_->opened && !session_->continuing) {
            processing = ProcessingState::loading;
        } else if (session_->drained) {
            processing = ProcessingState::completed;
        } else if (session_->pcm->isReady()) {
            processing = ProcessingState::ready;
        } else if (session_->pcm->wasReady()) {
            processing = ProcessingState::buffering;
        } else {
            processing = ProcessingState::loading;
        }
    }
    const PlayerState next{playing_, processing};
    if (next == state_) {
        return;
    }
    state_ = next;
    Q_EMIT stateChanged(next);
}

void FfmpegAudioPlayer::post(quint64 id, std::function<void()> handler) {
    // `this` outlives the threads that call this: every session is joined before it goes.
    QMetaObject::invokeMethod(
        this,
        [this, id, handler = std::move(handler)] {
            if (session_ && session_->id == id) {
                handler();
            }
        },
        Qt::QueuedConnection);
}

void FfmpegAudioPlayer::onOpened(const QString& description) {
    qInfo().noquote() << "[player] opened " + description;
    StartupTimeline::mark(QLatin1StringView("stream opened"));
    loadTimer_.stop();
    session_->opened = true;
    session_->continuing = false;
    LoadWait::finish(std::exchange(session_->loadWait, nullptr), QString());
    refreshState();
}

void FfmpegAudioPlayer::onLoadFailed(const QString& message) {
    if (!session_ || session_->opened) {
        return;
    }
    qInfo().noquote() << "[player] load failed: " + message;
    if (session_->continuing) {
        // A queued source that did not load: the audio before it plays out, then the end.
        loadTimer_.stop();
        LoadWait::finish(std::exchange(session_->loadWait, nullptr), message);
        session_->decoder->joinAfterHandover();
        session_->opened = true;
        session_->continuing = false;
        session_->pcm->finish();
        refreshState();
        return;
    }
    LoadWait::finish(std::exchange(session_->loadWait, nullptr), message);
    endSession(message);
    refreshState();
}

void FfmpegAudioPlayer::onPlaybackFailed(const QString& message) {
    if (session_ && session_->queued) {
        // With a source queued, the end of this one is no error: the next one starts.
        qInfo().noquote() << "[player] input failed: " + message + "; starting the queued source";
        AudioSource* next = std::exchange(session_->queued, nullptr);
        beginSession(next, std::exchange(session_->queuedWait, nullptr));
        return;
    }
    qInfo().noquote() << "[player] playback error: " + message;
    endSession(message);
    Q_EMIT playbackError(message);
    // A handler of the error may have set a new source already; this then changes nothing.
    refreshState();
}

void FfmpegAudioPlayer::onDrained() {
    qInfo().noquote() << "[player] end of data played out";
    if (session_->queued) {
        // Queued after the data had ended: it starts now, in a session of its own.
        AudioSource* next = std::exchange(session_->queued, nullptr);
        beginSession(next, std::exchange(session_->queuedWait, nullptr));
        return;
    }
    session_->drained = true;
    session_->output->stop();
    session_->decoder->stop();
    refreshState();
}
