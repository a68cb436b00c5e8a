#pragma once
// A player model's parts for tests: a fake player, the test's clock, and preferences and
// history in the test's folder.
#include <QDir>
#include <QString>
#include <memory>

#include "config/station_config.h"
#include "fake_audio_player.h"
#include "fake_system.h"
#include "player/player_model.h"
#include "player/preferences.h"

/// The services of `config`, a FakeAudioPlayer (its address written to `*player` when given),
/// `clock`, "preferences.ini" and "history" in `folder`, and version 1.0.0+1 at abc1234.
inline PlayerModel::Parts testModelParts(StationConfig config, Clock& clock, const QString& folder,
                                         FakeAudioPlayer** player = nullptr) {
    PlayerModel::Parts parts;
    parts.config = std::move(config);
    parts.clock = &clock;
    parts.createPlayer = [player]() -> std::unique_ptr<AudioPlayer> {
        auto fake = std::make_unique<FakeAudioPlayer>();
        if (player) {
            *player = fake.get();
        }
        return fake;
    };
    const QString prefs = QDir(folder).filePath(QStringLiteral("preferences.ini"));
    parts.openPreferences = [prefs] { return std::make_unique<Preferences>(prefs); };
    const QString history = QDir(folder).filePath(QStringLiteral("history"));
    parts.historyDirectory = [history] { return history; };
    parts.buildVersion = QStringLiteral("1.0.0+1");
    parts.buildRevision = QStringLiteral("abc1234");
    return parts;
}

/// Fakes of the system's sleep and network for `parts`; `sleep` and `network` point at them
/// once the model has made them (the model owns them).
inline void useFakeSystem(PlayerModel::Parts& parts, FakeSystemSleep*& sleep,
                          FakeNetworkReachability*& network) {
    parts.createSystemSleep = [&sleep] {
        auto fake = std::make_unique<FakeSystemSleep>();
        sleep = fake.get();
        return fake;
    };
    parts.createNetworkReachability = [&network] {
        auto fake = std::make_unique<FakeNetworkReachability>();
        network = fake.get();
        return fake;
    };
}
