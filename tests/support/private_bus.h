/*
 * Runs a separate dbus-daemon for as long as one object lives. The constructor writes a
 * configuration into a temporary folder, starts the daemon on it and reads the address from its
 * output; connect() opens named connections there. A setup step that fails returns early with the
 * address empty, so check it before connecting.
 */
#pragma once

#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

/// A bus of the test's own, configured as a session bus is (anyone may own any name), standing
/// in for the system bus or the session bus. No address when dbus-daemon is missing.
class PrivateBus {
public:
    PrivateBus() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty() || !dir_.isValid()) {
            return;
        }
        const QString config = dir_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        // The daemon picks the socket's name inside the folder, so the full address is known only
        // from what --print-address writes.
        file.write(
            QStringLiteral(
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <listen>unix:dir=%1</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n")
                .arg(dir_.path())
                .toUtf8());
        // Flushes the buffered text to disk before the daemon reads it.
        file.close();
        daemon_.setProgram(program);
        daemon_.setArguments({QStringLiteral("--config-file=") + config,
                              QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        daemon_.start();
        if (!daemon_.waitForStarted(10'000)) {
            return;
        }
        // Output may arrive in pieces: waits for a whole line, giving up after 10 seconds of
        // silence or when the daemon exits.
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(10'000)) {
        }
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
    }

    ~PrivateBus() {
        // Qt keeps connections by name for the whole process, so they would outlive this object;
        // they go before their daemon does.
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
        daemon_.terminate();
        daemon_.waitForFinished(10'000);
    }

    /// A new connection of its own to the bus.
    QDBusConnection connect(const QString& name) {
        names_ << name;
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QStringList names_;
};
