/*
 * Checks how the listener's settings are read from, announced from and written back to a
 * preferences file. A Harness writes the wanted file into a temporary folder, opens the settings
 * on it through a callback and loads them, and restart() repeats the opening to show what a new
 * start would read. readAll() turns the whole state into a list of "key=value" lines, so one list
 * can describe both a file and the expected result. ModelTopics and signal spies count the
 * notifications, and MessageCapture holds the log lines that some tests compare word for word.
 * Slots ending in _data supply the rows for the slot of the same name.
 */
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "diagnostics/traced_error.h"
#include "message_capture.h"
#include "model_topics.h"
#include "player/listener_settings.h"
#include "player/settings_keys.h"

// Qt Test keeps column values by metatype, so addColumn and QFETCH need both types declared. The
// language signal's argument is also taken out of a QVariant as a LanguageMode.
Q_DECLARE_METATYPE(LanguageMode)
Q_DECLARE_METATYPE(std::optional<LanguageMode>)

namespace {

// With none, the callback that opens the store throws, which is how a missing store is simulated.
enum class Store { file, none };

// The tests fill this by position, as in {ini, store} or {{}, Store::file, content}, so the order
// of the members must stay as it is.
struct Setup {
    QString ini;  // text of the preferences file before the start
    Store store = Store::file;
    QByteArray rawIni = {};  // the whole preferences file, when set (ini is then ignored)
};

/// The listener's settings on a preferences file in a temporary folder, loaded.
class Harness {
public:
    // Leaves the settings already loaded. Signals sent by that first load() cannot be caught
    // through a Harness; a test that needs them has to build ListenerSettings itself.
    explicit Harness(Setup setup = {}) : setup_(std::move(setup)) {
        iniPath = dir.filePath(QStringLiteral("preferences.ini"));
        // With both texts empty no file is written at all, so the settings start in an empty
        // folder.
        if (!setup_.ini.isEmpty() || !setup_.rawIni.isEmpty()) {
            // The file object lives in this inner block, so it is flushed and closed before
            // create() opens the same path.
            QFile file(iniPath);
            if (file.open(QIODevice::WriteOnly)) {
                // QSettings reads keys of the [General] section without a prefix, so "volume=0.25"
                // becomes "[General]\nvolume=0.25" and is found as "volume". Raw bytes get no
                // header, which lets a test supply a broken one.
                file.write(setup_.rawIni.isEmpty() ? "[General]\n" + setup_.ini.toUtf8()
                                                   : setup_.rawIni);
            }
        }
        create();
    }

    // The topics go first because they were built on the old settings object. The new settings
    // then replace the old, and load() runs when the old object is already gone.
    void create() {
        topics.reset();
        std::function<std::unique_ptr<Preferences>()> open;
        if (setup_.store == Store::none) {
            open = []() -> std::unique_ptr<Preferences> {
                throw TracedError(QStringLiteral("no preferences store"));
            };
        } else {
            // The path is copied into the callback. The time is fixed so that the name of a file
            // moved aside can be predicted: 2026-12-15 09:30:05 gives the ending 20261215-093005.
            open = [path = iniPath] {
                return Preferences::openFile(path, QDateTime(QDate(2026, 12, 15), QTime(9, 30, 5)));
            };
        }
        settings = std::make_unique<ListenerSettings>(open);
        settings->load();
        // Attached after load(), so what load() emits directly is not among the topics seen.
        topics = std::make_unique<ModelTopics>(*settings);
    }

    /// Replaces the settings by new ones on the same file.
    void restart() { create(); }

    /// The value under `key` as a fresh reader of the file sees it; invalid when absent.
    QVariant stored(const QString& key) const {
        // An absent key gives an invalid QVariant, whose toString() is empty; plainSetters()
        // relies on that to show that nothing was written.
        return QSettings(iniPath, QSettings::IniFormat).value(key);
    }

    // Tests compare the whole list returned for a prefix, which also proves that no further line
    // with that prefix was logged.
    QStringList lines(const QString& prefix) const { return log.startingWith(prefix); }

    MessageCapture log;  // first, so that it sees everything the settings log
    // Declared before the settings, hence destroyed after them: the folder is removed when nothing
    // in the harness uses its file any more.
    QTemporaryDir dir;
    QString iniPath;
    std::unique_ptr<ListenerSettings> settings;
    // Declared after the settings it watches, so that it is destroyed before them.
    std::unique_ptr<ModelTopics> topics;

private:
    Setup setup_;
};

/// Reads every key of the store through `settings`, as "key=value" lines in key order.
QStringList readAll(const ListenerSettings& settings) {
    // Booleans are spelled as the words the file uses, so that the lines can serve as file text
    // too.
    const auto flag = [](bool value) {
        return value ? QStringLiteral("true") : QStringLiteral("false");
    };
    using namespace SettingsKeys;
    return {
        QStringLiteral("highQuality=") + flag(settings.read(highQuality)),
        QStringLiteral("volume=%1").arg(settings.read(volume)),
        QStringLiteral("muted=") + flag(settings.read(muted)),
        QStringLiteral("rewindDelaySeconds=%1").arg(settings.read(rewindDelaySeconds)),
        QStringLiteral("rewindFollowsBuffer=") + flag(settings.read(rewindFollowsBuffer)),
        QStringLiteral("lastEndpointId=") +
            settings.readString(lastEndpointId).value_or(QStringLiteral("<none>")),
        QStringLiteral("autoPlayOnLaunch=") + flag(settings.read(autoPlayOnLaunch)),
        QStringLiteral("showVinyl=") + flag(settings.read(showVinyl)),
        QStringLiteral("pauseKeepsLastMinute=") + flag(settings.read(pauseKeepsLastMinute)),
        QStringLiteral("languageMode=") + languageModeName(settings.languageMode()),
        QStringLiteral("minimizeToTray=") + flag(settings.read(minimizeToTray)),
        QStringLiteral("trayOnlyMode=") + flag(settings.read(trayOnlyMode)),
        QStringLiteral("trackNotifications=") + flag(settings.read(trackNotifications)),
    };
}

// What readAll() must give when there is no store, no file or no usable value. A new key needs a
// line here, in readAll() and in the lists of storedValues_data() and roundTrip(), at the same
// position in each.
const QStringList defaults{
    "highQuality=false",
    "volume=0.7",
    "muted=false",
    "rewindDelaySeconds=0",
    "rewindFollowsBuffer=true",
    "lastEndpointId=<none>",
    "autoPlayOnLaunch=false",
    "showVinyl=true",
    "pauseKeepsLastMinute=false",
    "languageMode=system",
    "minimizeToTray=true",
    "trayOnlyMode=false",
    "trackNotifications=false",
};

}  // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// happen at global scope.
Q_DECLARE_METATYPE(Store)

class TestListenerSettings : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- keys and their defaults

    // The store's file keeps these names: a renamed key forgets what listeners chose.
    void keysKeepTheirStoredNames() {
        using namespace SettingsKeys;
        // The expected names are spelled out instead of taken from the constants, so renaming a
        // key in the code alone makes this fail.
        QCOMPARE(QString(highQuality.key), QStringLiteral("highQuality"));
        QCOMPARE(QString(volume.key), QStringLiteral("volume"));
        QCOMPARE(QString(muted.key), QStringLiteral("muted"));
        QCOMPARE(QString(rewindDelaySeconds.key), QStringLiteral("rewindDelaySeconds"));
        QCOMPARE(QString(rewindFollowsBuffer.key), QStringLiteral("rewindFollowsBuffer"));
        // This key is a bare name, while the others are objects that carry their name in a key
        // member next to a default.
        QCOMPARE(QString(lastEndpointId), QStringLiteral("lastEndpointId"));
        QCOMPARE(QString(autoPlayOnLaunch.key), QStringLiteral("autoPlayOnLaunch"));
        QCOMPARE(QString(showVinyl.key), QStringLiteral("showVinyl"));
        QCOMPARE(QString(pauseKeepsLastMinute.key), QStringLiteral("pauseKeepsLastMinute"));
        QCOMPARE(QString(languageMode.key), QStringLiteral("languageMode"));
        QCOMPARE(QString(minimizeToTray.key), QStringLiteral("minimizeToTray"));
        QCOMPARE(QString(trayOnlyMode.key), QStringLiteral("trayOnlyMode"));
        QCOMPARE(QString(trackNotifications.key), QStringLiteral("trackNotifications"));
    }

    void storedValues_data() {
        QTest::addColumn<Store>("store");
        QTest::addColumn<QString>("ini");
        QTest::addColumn<QStringList>("read");

        QTest::newRow("no store") << Store::none << QString() << defaults;
        QTest::newRow("empty file") << Store::file << QString() << defaults;
        // Each value differs from its default, so a key that was not read from the file would show
        // up as a difference.
        QStringList every = {
            "highQuality=true",
            "volume=0.25",
            "muted=true",
            "rewindDelaySeconds=12.5",
            "rewindFollowsBuffer=false",
            "lastEndpointId=yrt-mp3-320",
            "autoPlayOnLaunch=true",
            "showVinyl=false",
            "pauseKeepsLastMinute=true",
            "languageMode=pl",
            "minimizeToTray=false",
            "trayOnlyMode=true",
            "trackNotifications=true",
        };
        // The same list is the file's text and the expected reading: joined with line breaks it is
        // a valid section body.
        QTest::newRow("every key") << Store::file << every.join('\n') + '\n' << every;
        // Every value has the wrong type for its key: each falls back to its default.
        QTest::newRow("wrong types")
            << Store::file
            << "highQuality=1\nvolume=loud\nmuted=0.4\nrewindDelaySeconds=true\n"
               "rewindFollowsBuffer=no\nautoPlayOnLaunch=yes\nshowVinyl=0\n"
               "pauseKeepsLastMinute=1\n"
               "languageMode=@ByteArray(pl)\nminimizeToTray=2\ntrayOnlyMode=on\n"
               "trackNotifications=1\n"
            << defaults;
        // A language this program does not know follows the system.
        QTest::newRow("unknown language") << Store::file << "languageMode=xx\n" << defaults;
        // Names are matched with their case, so "PL" is as unknown as "xx" and the mode stays at
        // system.
        QTest::newRow("language named in capitals") << Store::file << "languageMode=PL\n"
                                                    << defaults;
    }
    void storedValues() {
        QFETCH(Store, store);
        QFETCH(QString, ini);
        QFETCH(QStringList, read);

        Harness h({ini, store});
        // A store that fails to open leaves a null pointer, and reading must still work and give
        // the defaults.
        QCOMPARE(h.settings->store() != nullptr, store == Store::file);
        QCOMPARE(readAll(*h.settings), read);
        // These getters must agree with a direct reading of the key after load(), whether the
        // value came from the file or from the default.
        QCOMPARE(h.settings->showVinyl(), h.settings->read(SettingsKeys::showVinyl));
        QCOMPARE(h.settings->autoPlayOnLaunch(), h.settings->read(SettingsKeys::autoPlayOnLaunch));
        QCOMPARE(h.settings->pauseKeepsLastMinute(),
                 h.settings->read(SettingsKeys::pauseKeepsLastMinute));
        QCOMPARE(h.settings->trackNotifications(),
                 h.settings->read(SettingsKeys::trackNotifications));
    }

    // load() announces what it read, so that whoever listens before it shows the stored values.
    void loadAnnouncesTheScreenSettings() {
        // Built by hand instead of through a Harness, because the spies have to be connected
        // between construction and load().
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.ini"));
        {
            // The block matters: the destructor of QSettings writes pending changes to disk, so
            // the file is complete before Preferences opens it.
            QSettings file(path, QSettings::IniFormat);
            // The five values all differ from their defaults, so a signal that carried a default
            // would be noticed.
            file.setValue(QStringLiteral("showVinyl"), false);
            file.setValue(QStringLiteral("autoPlayOnLaunch"), true);
            file.setValue(QStringLiteral("languageMode"), QStringLiteral("en"));
            file.setValue(QStringLiteral("pauseKeepsLastMinute"), true);
            file.setValue(QStringLiteral("trackNotifications"), true);
        }
        ListenerSettings settings([path] { return std::make_unique<Preferences>(path); });
        QSignalSpy vinyl(&settings, &ListenerSettings::showVinylChanged);
        QSignalSpy autoPlay(&settings, &ListenerSettings::autoPlayOnLaunchChanged);
        QSignalSpy language(&settings, &ListenerSettings::languageModeChanged);
        QSignalSpy pauseKeeps(&settings, &ListenerSettings::pauseKeepsLastMinuteChanged);
        QSignalSpy notifications(&settings, &ListenerSettings::trackNotificationsChanged);
        settings.load();
        // One signal per setting, no more. The first argument of the first emission is the value
        // that was loaded.
        QCOMPARE(vinyl.count(), 1);
        QCOMPARE(vinyl.first().first().toBool(), false);
        QCOMPARE(autoPlay.count(), 1);
        QCOMPARE(autoPlay.first().first().toBool(), true);
        QCOMPARE(language.count(), 1);
        QCOMPARE(language.first().first().value<LanguageMode>(), LanguageMode::english);
        QCOMPARE(pauseKeeps.count(), 1);
        QCOMPARE(pauseKeeps.first().first().toBool(), true);
        QCOMPARE(notifications.count(), 1);
        QCOMPARE(notifications.first().first().toBool(), true);
    }

    // --- the language mode

    void languageModeNames_data() {
        // A name that is not known gives an empty optional and not a fallback mode; falling back
        // to system is left to the settings, as storedValues() shows for "xx".
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<LanguageMode>>("mode");

        QTest::newRow("system") << "system" << std::optional(LanguageMode::system);
        QTest::newRow("english") << "en" << std::optional(LanguageMode::english);
        QTest::newRow("polish") << "pl" << std::optional(LanguageMode::polish);
        QTest::newRow("unknown") << "de" << std::optional<LanguageMode>();
        QTest::newRow("empty") << "" << std::optional<LanguageMode>();
        QTest::newRow("other case") << "EN" << std::optional<LanguageMode>();
        QTest::newRow("a locale name") << "pl_PL" << std::optional<LanguageMode>();
    }
    void languageModeNames() {
        QFETCH(QString, name);
        QFETCH(std::optional<LanguageMode>, mode);

        QCOMPARE(languageModeFromName(name), mode);
        // Known modes must also turn back into the same name, since that name is what gets stored.
        // An empty optional has no name to check.
        if (mode) {
            QCOMPARE(languageModeName(*mode), name);
        }
    }

    // --- writing

    // Every key written through the settings is what the next start reads.
    void roundTrip() {
        // Starts without a file and writes through both the general write() calls and the named
        // setters. Each value differs from its default, so a write that was lost would read back
        // as the default.
        Harness h;
        using namespace SettingsKeys;
        h.settings->write(highQuality, true);
        h.settings->write(volume, 0.25);
        h.settings->write(muted, true);
        h.settings->write(rewindDelaySeconds, 12.5);
        h.settings->write(rewindFollowsBuffer, false);
        h.settings->writeString(lastEndpointId, QStringLiteral("yrt-mp3-320"));
        h.settings->setAutoPlayOnLaunch(true);
        h.settings->setShowVinyl(false);
        h.settings->setPauseKeepsLastMinute(true);
        h.settings->setLanguageMode(LanguageMode::polish);
        h.settings->write(minimizeToTray, false);
        h.settings->write(trayOnlyMode, true);
        h.settings->setTrackNotifications(true);

        // Everything below comes from a new settings object on the same path, not from values kept
        // in memory.
        h.restart();
        QCOMPARE(readAll(*h.settings), (QStringList{
                                           "highQuality=true",
                                           "volume=0.25",
                                           "muted=true",
                                           "rewindDelaySeconds=12.5",
                                           "rewindFollowsBuffer=false",
                                           "lastEndpointId=yrt-mp3-320",
                                           "autoPlayOnLaunch=true",
                                           "showVinyl=false",
                                           "pauseKeepsLastMinute=true",
                                           "languageMode=pl",
                                           "minimizeToTray=false",
                                           "trayOnlyMode=true",
                                           "trackNotifications=true",
                                       }));
        QVERIFY(!h.settings->showVinyl());
        QVERIFY(h.settings->autoPlayOnLaunch());
        QVERIFY(h.settings->pauseKeepsLastMinute());
        QVERIFY(h.settings->trackNotifications());
    }

    // Without a store the listener loses only the keeping of settings: the values change in
    // memory, and the failure to open is logged once.
    void withoutAStoreValuesChangeInMemoryOnly() {
        Harness h({{}, Store::none});
        // The text of the thrown error ends the line. Comparing the full list shows that load()
        // logs the failure once.
        QCOMPARE(h.lines("[preferences] "),
                 QStringList{QStringLiteral("[preferences] store unavailable; settings will not be "
                                            "kept: no preferences store")});
        // Forgets earlier topics, so that the list compared below holds what the setters alone
        // caused.
        h.topics->clear();
        h.settings->setShowVinyl(false);
        h.settings->setAutoPlayOnLaunch(true);
        h.settings->setLanguageMode(LanguageMode::polish);
        h.settings->write(SettingsKeys::volume, 0.3);
        QVERIFY(!h.settings->showVinyl());
        QVERIFY(h.settings->autoPlayOnLaunch());
        QCOMPARE(h.settings->languageMode(), LanguageMode::polish);
        // A value that goes straight through write() has no copy in memory, so without a store
        // volume still reads 0.7 and not 0.3. The three values set through setters do change.
        QCOMPARE(h.settings->read(SettingsKeys::volume), 0.7);
        // The topics appear in the order of the setter calls, and writing the volume adds none.
        QCOMPARE(h.topics->seen, (QStringList{"showVinyl", "autoPlay", "language"}));
        QVERIFY(!QFile::exists(h.iniPath));
    }

    // The column "writes" stands for two effects at once: one notification and one stored value.
    // "Same value" means the default, since these tests start without a file: true for vinyl,
    // false for auto-play, system for the language.
    void plainSetters_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("writes");

        // Vinyl and auto-play do not compare with the old value; the language does.
        QTest::newRow("vinyl, same value") << "showVinyl" << QVariant(true) << true;
        QTest::newRow("vinyl off") << "showVinyl" << QVariant(false) << true;
        QTest::newRow("auto-play, same value") << "autoPlayOnLaunch" << QVariant(false) << true;
        QTest::newRow("auto-play on") << "autoPlayOnLaunch" << QVariant(true) << true;
        QTest::newRow("pause keeps the minute, same value")
            << "pauseKeepsLastMinute" << QVariant(false) << true;
        QTest::newRow("pause keeps the minute on")
            << "pauseKeepsLastMinute" << QVariant(true) << true;
        // Choosing the mode already in force must neither notify nor create the key.
        QTest::newRow("language, same value") << "languageMode" << QVariant("system") << false;
        QTest::newRow("language pl") << "languageMode" << QVariant("pl") << true;
    }
    void plainSetters() {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, writes);

        Harness h;
        h.topics->clear();
        ListenerSettings& s = *h.settings;
        // Not among the model's topics: its own signal is counted here.
        QSignalSpy pauseKeeps(&s, &ListenerSettings::pauseKeepsLastMinuteChanged);
        QVariant now;
        if (key == QLatin1String("showVinyl")) {
            s.setShowVinyl(value.toBool());
            now = s.showVinyl();
        } else if (key == QLatin1String("autoPlayOnLaunch")) {
            s.setAutoPlayOnLaunch(value.toBool());
            now = s.autoPlayOnLaunch();
        } else if (key == QLatin1String("pauseKeepsLastMinute")) {
            s.setPauseKeepsLastMinute(value.toBool());
            now = s.pauseKeepsLastMinute();
        } else {
            // Taking the value out of the optional without a check is allowed because the rows use
            // known names; a row with an unknown name would be undefined behaviour.
            s.setLanguageMode(*languageModeFromName(value.toString()));
            now = languageModeName(s.languageMode());
        }
        QCOMPARE(now, value);
        // One setter runs per row, so adding the two counters gives its number of notifications,
        // whichever of them it reports through.
        QCOMPARE(h.topics->count() + pauseKeeps.count(), writes ? 1 : 0);
        // A boolean QVariant turns into "true" or "false", the same words as in the file. Where
        // nothing is written the key stays absent and reads as empty text.
        QCOMPARE(h.stored(key).toString(), writes ? value.toString() : QString());
    }

    // A file the store cannot parse would refuse every write for good: it is moved aside.
    void brokenPreferencesFileIsMovedAside_data() {
        // The rows are whole files, each with a section header that lacks its closing bracket: at
        // the start, at the very end and between good lines.
        QTest::addColumn<QByteArray>("content");

        QTest::newRow("unterminated first section") << QByteArray("[General\nvolume=0.3\n");
        QTest::newRow("cut off in a section name") << QByteArray("volume=0.3\n[Gen");
        QTest::newRow("broken section among good values")
            << QByteArray("[General]\nvolume=0.3\n[broken\nmuted=true\n");
    }
    void brokenPreferencesFileIsMovedAside() {
        QFETCH(QByteArray, content);

        Harness h({{}, Store::file, content});
        const QString aside = h.iniPath + QStringLiteral(".broken-20261215-093005");
        QCOMPARE(h.lines("[preferences] "),
                 QStringList{QStringLiteral("[preferences] unreadable file moved aside as %1; "
                                            "starting with defaults")
                                 .arg(aside)});
        QVERIFY(h.settings->store());
        // The good line volume=0.3 is not rescued from the broken file: the reading is the default
        // 0.7.
        QCOMPARE(h.settings->read(SettingsKeys::volume), 0.7);
        QFile moved(aside);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        // The listener's old file must survive byte for byte under its new name.
        QCOMPARE(moved.readAll(), content);

        // The purpose of moving the file: a write now reaches a fresh file, and the restart reads
        // 0.35 back from it.
        h.settings->write(SettingsKeys::volume, 0.35);
        QCOMPARE(h.stored("volume").toDouble(), 0.35);
        h.restart();
        QCOMPARE(h.settings->read(SettingsKeys::volume), 0.35);
        // The restart runs at the same fixed time, so moving a file aside again would want the
        // same name. The old copy is still there and no numbered second one has appeared.
        QVERIFY(QFile::exists(aside));
        QVERIFY(!QFile::exists(aside + QStringLiteral("-2")));  // the fresh file is sound
    }
};

// Runs the slots with a QCoreApplication and no GUI. The .moc file must be included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestListenerSettings)
#include "tst_listener_settings.moc"
