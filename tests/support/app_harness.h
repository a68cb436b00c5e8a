#pragma once

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <coroutine>
#include <memory>
#include <vector>

#include "app/kov_station_app.h"
#include "async/manual_clock.h"
#include "async/start_detached.h"
#include "fake_audio_player.h"
#include "fake_system.h"
#include "history/song_history_record.h"
#include "history/song_history_store.h"
#include "history_close.h"
#include "load_gate.h"
#include "loopback_config.h"
#include "model_parts.h"
#include "wait_for.h"

/// How an AppHarness starts.
struct AppSetup {
    QStringList systemLanguages{QStringLiteral("en-US")};
    /// Written to the preferences before the model starts.
    QVariantMap stored;
    /// Plays in the history before the start, 40 minutes apart (farther than a time search
    /// reaches), the newest 40 minutes ago.
    int storedPlays = 0;
    /// The host's channel, answered by the screen.
    NativeChannel* channel = nullptr;
};

/// The application root on a fake audio player, with its own preferences and history in a
/// temporary folder, every service on a dead loopback port and time standing still.
class AppHarness {
public:
    using Setup = AppSetup;

    explicit AppHarness(Setup setup = Setup()) : setup_(std::move(setup)) {
        iniPath_ = dir_.filePath(QStringLiteral("preferences.ini"));
        {
            QSettings ini(iniPath_, QSettings::IniFormat);
            for (auto it = setup_.stored.cbegin(); it != setup_.stored.cend(); ++it) {
                ini.setValue(it.key(), it.value());
            }
        }
        const QString historyDir = dir_.filePath(QStringLiteral("history"));
        if (setup_.storedPlays > 0) {
            SongHistoryStore store([historyDir] { return historyDir; });
            for (int i = setup_.storedPlays; i >= 1; --i) {
                const qint64 at = playTime(i - 1).toMSecsSinceEpoch();
                const QString title = QStringLiteral("Track %1").arg(i - 1);
                awaitBlocking(store.recordPlay(
                    HistoryPlay{.trackKey = QStringLiteral("band|%1").arg(title.toLower()),
                                .artist = QStringLiteral("Band"),
                                .title = title,
                                .reportedAt = playTime(i - 1).toString(QStringLiteral("HH:mm")),
                                .coverArtUrl = std::nullopt,
                                .playedDate = playedDateSearchString(at),
                                .playedAt = at}));
            }
            awaitBlocking(store.close());
        }
        PlayerModel::Parts parts = testModelParts(loopbackConfig(), clock, QString(), &player);
        parts.openPreferences = [path = iniPath_] { return std::make_unique<Preferences>(path); };
        parts.historyDirectory = [historyDir] { return historyDir; };
        useFakeSystem(parts, sleep, network);
        const QStringList languages = setup_.systemLanguages;
        KovStationApp::SystemLanguages systemLanguages = [languages] { return languages; };
        app = std::make_unique<KovStationApp>(std::move(parts), nullptr, std::move(systemLanguages),
                                              setup_.channel);
    }

    ~AppHarness() {
        gate.release();
        app.reset();
        clock.advance(std::chrono::hours(1));
        historyStoresClosed();
    }

    bool started() {
        return QTest::qWaitFor([this] { return model().isInitialized(); }, 10'000);
    }

    PlayerModel& model() const { return app->model(); }

    /// When the stored play with index `index` (0 = newest) was heard.
    QDateTime playTime(int index) const { return clock.now().addSecs(-2400 * (index + 1)); }

    /// play(), with the fake's load held until the gate opens: the status stays "connecting".
    void startConnecting() {
        player->setLoadHandler([this](AudioSource*) { return waitForGate(); });
        startDetached(model().play());
    }

    /// play() and the first ready-and-playing event.
    bool startPlaying() {
        startDetached(model().play());
        QTest::qWait(0);
        player->emitState(PlayerState{true, ProcessingState::ready});
        return model().status() == PlaybackStatus::playing;
    }

    ManualClock clock;
    FakeAudioPlayer* player = nullptr;           // owned by the model
    FakeSystemSleep* sleep = nullptr;            // owned by the model
    FakeNetworkReachability* network = nullptr;  // owned by the model
    LoadGate gate;
    std::unique_ptr<KovStationApp> app;

private:
    QCoro::Task<> waitForGate() { co_await gate; }

    Setup setup_;
    QTemporaryDir dir_;
    QString iniPath_;
};
