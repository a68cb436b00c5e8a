#pragma once
#include <QProcess>
#include <QString>
#include <QVariant>

class X11Session;

/// The real kov_station executable with its own folders (log, preferences, history, cache)
/// under `home`, on the X display and session bus of the environment.
class KovStationProcess {
public:
    KovStationProcess(QString program, QString home, QString stationConfig);
    ~KovStationProcess();
    KovStationProcess(const KovStationProcess&) = delete;
    KovStationProcess& operator=(const KovStationProcess&) = delete;

    /// Keeps standard error for standardError() instead of passing it through; before start().
    void captureStandardError() {
        process_.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    }
    bool start();
    /// start(), then waits for its window titled `title`. A program that ended at once without
    /// a window (the X server refused the connection, as a loaded test machine's sometimes does)
    /// is started once more, with a warning; one that runs without a window is not.
    bool startAndShow(X11Session& window, const QString& title, int timeoutMs);
    /// Asks it to quit over MPRIS (as a desktop would) and waits for the exit code.
    int quit();
    void kill();
    bool running() const { return process_.state() != QProcess::NotRunning; }
    qint64 pid() const { return process_.processId(); }

    /// What it wrote to standard error so far (with captureStandardError()).
    QByteArray standardError();

    QString logPath() const;
    QString preferencesPath() const;
    QString historyPath() const;

    QString log() const;
    /// Waits until the log, from character `from` on, holds `text`; the position after it.
    qsizetype waitForLog(const QString& text, int timeoutMs, qsizetype from = 0) const;
    QVariant preference(const QString& key) const;
    /// One integer from the history database (read through the sqlite3 program), -1 on failure.
    qint64 historyScalar(const QString& sql) const;

private:
    QProcess process_;
    QByteArray standardError_;
    QString home_;
    QString stationConfig_;
};

/// Runs the event loop until `done` holds or `timeoutMs` passes; whether it held.
bool waitUntil(const std::function<bool()>& done, int timeoutMs);
/// Runs a program to its end; its standard output, or a null array when it failed.
QByteArray runProgram(const QString& program, const QStringList& arguments, int timeoutMs = 30'000);
