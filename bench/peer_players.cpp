#include "peer_players.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QStandardPaths>

#include "kov_station_process.h"

namespace {

const QString nobodyUser = QStringLiteral("nobody");

QStringList cvlcArguments() {
    // No D-Bus control interface: it has no session bus to reach as nobody and only complains.
    return {QStringLiteral("--no-video"), QStringLiteral("--aout=pulse"),
            QStringLiteral("--no-dbus")};
}

}  // namespace

PulseForOthers::~PulseForOthers() {
    if (!module_.isEmpty()) {
        runProgram(QStringLiteral("pactl"), {QStringLiteral("unload-module"), module_});
    }
}

bool PulseForOthers::open(QString* why) {
    if (!dir_.isValid()) {
        *why = QStringLiteral("no temporary folder for the sound server's socket");
        return false;
    }
    // Others may enter the folder to reach the socket by its name, not list it.
    if (::chmod(QFile::encodeName(dir_.path()).constData(), 0711) != 0) {
        *why = QStringLiteral("the socket's folder could not be opened to other users");
        return false;
    }
    const QByteArray reply =
        runProgram(QStringLiteral("pactl"),
                   {QStringLiteral("load-module"), QStringLiteral("module-native-protocol-unix"),
                    QStringLiteral("socket=") + dir_.filePath(QStringLiteral("native")),
                    QStringLiteral("auth-anonymous=1")});
    module_ = QString::fromUtf8(reply).trimmed();
    if (reply.isNull() || module_.isEmpty()) {
        module_.clear();
        *why = QStringLiteral("pactl could not load a second native socket");
        return false;
    }
    return true;
}

QString PulseForOthers::server() const {
    return QStringLiteral("unix:") + dir_.filePath(QStringLiteral("native"));
}

bool CvlcPeer::prepare(QString* why) {
    if (QStandardPaths::findExecutable(QStringLiteral("cvlc")).isEmpty()) {
        *why = QStringLiteral("cvlc is not installed (scripts/setup installs it)");
        return false;
    }
    if (!home_.isValid()) {
        *why = QStringLiteral("no temporary folder for its home");
        return false;
    }
    environment_ = QProcessEnvironment();
    environment_.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment_.insert(QStringLiteral("HOME"), home_.path());
    environment_.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    asNobody_ = ::geteuid() == 0;
    if (!asNobody_) {
        // Our own user reaches the sound server the way we do.
        const QProcessEnvironment ours = QProcessEnvironment::systemEnvironment();
        for (const char* key : {"XDG_RUNTIME_DIR", "PULSE_SERVER"}) {
            if (ours.contains(QLatin1String(key))) {
                environment_.insert(QLatin1String(key), ours.value(QLatin1String(key)));
            }
        }
        return true;
    }
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        *why = QStringLiteral("VLC refuses root and there is no setpriv to start it as nobody");
        return false;
    }
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr ||
        ::chown(QFile::encodeName(home_.path()).constData(), user->pw_uid, user->pw_gid) != 0) {
        *why = QStringLiteral("VLC refuses root and its home could not be given to nobody");
        return false;
    }
    if (!pulse_.open(why)) {
        *why = QStringLiteral("VLC runs as nobody, who cannot reach the sound server: ") + *why;
        return false;
    }
    environment_.insert(QStringLiteral("PULSE_SERVER"), pulse_.server());
    return true;
}

QStringList CvlcPeer::command(const QStringList& arguments) const {
    if (!asNobody_) {
        return QStringList{QStringLiteral("cvlc")} + arguments;
    }
    const group* nogroup = ::getgrgid(::getpwnam("nobody")->pw_gid);
    return QStringList{
               QStringLiteral("setpriv"), QStringLiteral("--reuid=") + nobodyUser,
               QStringLiteral("--regid=") +
                   (nogroup ? QString::fromLocal8Bit(nogroup->gr_name) : QStringLiteral("nogroup")),
               QStringLiteral("--clear-groups"), QStringLiteral("cvlc")} +
           arguments;
}

void CvlcPeer::start(QProcess& process, const QString& url) const {
    const QStringList line = command(cvlcArguments() << url);
    process.setProcessEnvironment(environment_);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(line.first(), line.mid(1));
}

QString CvlcPeer::version() const {
    QProcess process;
    process.setProcessEnvironment(environment_);
    const QStringList line = command({QStringLiteral("--version")});
    process.start(line.first(), line.mid(1));
    if (!process.waitForFinished(10'000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    const QString first = QString::fromUtf8(process.readAllStandardOutput()).section('\n', 0, 0);
    return first.section(QLatin1Char(' '), 0, 2);  // "VLC version 3.0.x"
}

QString CvlcPeer::describe() const {
    QStringList line = command(cvlcArguments());
    if (asNobody_) {
        line.prepend(QStringLiteral("PULSE_SERVER=<second socket>"));
    }
    return line.join(QLatin1Char(' '));
}

QStringList mpvArguments() {
    return {QStringLiteral("--no-config"), QStringLiteral("--no-video"),
            QStringLiteral("--no-terminal"), QStringLiteral("--ao=pulse")};
}
