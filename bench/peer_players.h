#pragma once
// The other players e2e_bench runs beside the program: mpv, and VLC's command-line player.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

/// A second native socket of the environment's PulseAudio for a player running as another user:
/// the first sits in root's private runtime folder. The socket takes anyone who reaches it
/// (there is no cookie to share), so it lives in a folder that can be entered but not listed,
/// under a random name; it is unloaded when this ends. Unix sockets only: nothing on the network.
class PulseForOthers {
public:
    PulseForOthers() = default;
    ~PulseForOthers();
    PulseForOthers(const PulseForOthers&) = delete;
    PulseForOthers& operator=(const PulseForOthers&) = delete;

    bool open(QString* why);
    /// The value of PULSE_SERVER that reaches the socket.
    QString server() const;

private:
    QTemporaryDir dir_;
    QString module_;
};

/// `cvlc`, as the unprivileged user `nobody` when the bench runs as root (VLC refuses root),
/// with a home of its own (no vlcrc) and the sound server reached through PulseForOthers.
class CvlcPeer {
public:
    /// Whether it can be started; `why` says what is missing.
    bool prepare(QString* why);
    /// Starts it on `url`; the process id is VLC's (setpriv and cvlc exec into it).
    void start(QProcess& process, const QString& url) const;
    /// "VLC 3.0.x" or empty.
    QString version() const;
    /// The command line, for the report.
    QString describe() const;

private:
    QStringList command(const QStringList& arguments) const;

    bool asNobody_ = false;
    QTemporaryDir home_;
    PulseForOthers pulse_;
    QProcessEnvironment environment_;
};

/// mpv's arguments for audio only on the environment's sound server.
QStringList mpvArguments();
