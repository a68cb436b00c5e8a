/*
 * Starts the kov_station program as a child process and watches it from outside through the files
 * it writes. start() points the XDG folders below one home folder, and the path methods append
 * fixed names to that same folder, so log(), preference() and historyScalar() read what the child
 * wrote. Waiting goes through waitUntil(), which keeps the Qt event loop turning; helper programs
 * run through runProgram(), which blocks until they end.
 */
#include "kov_station_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>

#include "x11_session.h"

// The condition is tested before the clock, so it is asked at least once even with a time-out of
// 0. A slow condition, such as one that starts a program, can overrun the time-out by its own
// length.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        // QProcess learns of a child's end from these events; without them running() would stay
        // true for a program that has already exited.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

QByteArray runProgram(const QString& program, const QStringList& arguments, int timeoutMs) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    QByteArray output = process.readAllStandardOutput();
    // An empty result must not be null here, because callers read null as failure.
    if (output.isNull()) {
        output = QByteArray("");  // ran fine, printed nothing
    }
    return output;
}

KovStationProcess::KovStationProcess(QString program, QString home, QString stationConfig)
    : home_(std::move(home)), stationConfig_(std::move(stationConfig)) {
    process_.setProgram(std::move(program));
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
}

KovStationProcess::~KovStationProcess() {
    kill();
}

bool KovStationProcess::start() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home_).filePath("data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home_).filePath("config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(home_).filePath("cache"));
    environment.insert(QStringLiteral("KOV_STATION_CONFIG"), stationConfig_);
    environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process_.setProcessEnvironment(environment);
    process_.start();
    return process_.waitForStarted(10'000);
}

bool KovStationProcess::startAndShow(X11Session& window, const QString& title, int timeoutMs) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (!start()) {
            return false;
        }
        if (window.findWindow(title, timeoutMs)) {
            return true;
        }
        if (running()) {
            return false;
        }
        qWarning().noquote() << QStringLiteral(
                                    "kov_station ended at start without a window (exit code "
                                    "%1); starting it once more")
                                    .arg(process_.exitCode());
    }
    return false;
}

int KovStationProcess::quit() {
    if (!running()) {
        return process_.exitCode();
    }
    runProgram(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--type=method_call"),
         QStringLiteral("--dest=org.mpris.MediaPlayer2.kovstation"),
         QStringLiteral("/org/mpris/MediaPlayer2"), QStringLiteral("org.mpris.MediaPlayer2.Quit")});
    // The result of dbus-send is not looked at: the exit itself decides. A program killed after 20
    // s and one that crashed both give -1.
    if (!waitUntil([this] { return !running(); }, 20'000)) {
        kill();
        return -1;
    }
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

void KovStationProcess::kill() {
    if (running()) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

QByteArray KovStationProcess::standardError() {
    // Reading empties QProcess's buffer, so the pieces are collected and each call returns
    // everything since the start.
    standardError_ += process_.readAllStandardError();
    return standardError_;
}

QString KovStationProcess::logPath() const {
    return QDir(home_).filePath(QStringLiteral("data/kov_station/logs/kov_station.log"));
}

QString KovStationProcess::preferencesPath() const {
    return QDir(home_).filePath(QStringLiteral("config/kov_station/preferences.ini"));
}

QString KovStationProcess::historyPath() const {
    return QDir(home_).filePath(QStringLiteral("data/kov_station/kov_station/history.db"));
}

QString KovStationProcess::log() const {
    QFile file(logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// `from` and the result count characters of the decoded text, not bytes. A 5-character text found
// at 120 gives 125, which passed as `from` finds the next occurrence.
qsizetype KovStationProcess::waitForLog(const QString& text, int timeoutMs, qsizetype from) const {
    qsizetype at = -1;
    waitUntil(
        [&] {
            at = log().indexOf(text, from);
            return at >= 0;
        },
        timeoutMs);
    return at < 0 ? -1 : at + text.size();
}

QVariant KovStationProcess::preference(const QString& key) const {
    return QSettings(preferencesPath(), QSettings::IniFormat).value(key);
}

qint64 KovStationProcess::historyScalar(const QString& sql) const {
    // Failure gives an empty array, which toLongLong() rejects, so it ends as -1, just as an SQL
    // NULL or several rows do. A query whose true answer is -1 looks the same.
    const QByteArray out =
        runProgram(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), historyPath(), sql});
    bool ok = false;
    const qint64 value = out.trimmed().toLongLong(&ok);
    return ok ? value : -1;
}
