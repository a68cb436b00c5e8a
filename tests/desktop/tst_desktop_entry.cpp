/*
 * Checks the desktop file named by KOV_DESKTOP_FILE with an external validator and with a small
 * parser, whose keys are compared with the application id and the program's name. main builds one
 * KovApplication before the tests run, and the tests read the desktop file name and the window
 * icon back from the static QGuiApplication state.
 */
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "app/kov_application.h"
#include "ci_skip.h"
#include "desktop/application_id.h"
#include "desktop/mpris_root_adaptor.h"

namespace {

/// The keys of the file's "[Desktop Entry]" group.
QHash<QString, QString> desktopEntry(const QString& path) {
    QHash<QString, QString> keys;
    QFile file(path);
    // An unreadable file gives an empty hash, so the Exec comparison in namesAgree fails instead
    // of this function.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return keys;
    }
    bool inEntry = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('['))) {
            // Each header switches the flag on or off, so the Exec key of a later action group
            // does not replace the main one.
            inEntry = line == QStringLiteral("[Desktop Entry]");
        } else if (inEntry && line.contains(QLatin1Char('='))) {
            // Only the first "=" splits the line: "Exec=a --b=c" gives the key "Exec" and the
            // value "a --b=c".
            keys.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        }
    }
    return keys;
}

}  // namespace

/// The desktop file that is installed, and the names the running program gives the desktop.
class TestDesktopEntry : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileValidates() {
        const QString validator =
            QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("desktop-file-validate is not installed (desktop-file-utils)");
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(validator, {QStringLiteral(KOV_DESKTOP_FILE)});
        QVERIFY(process.waitForFinished(10'000));
        const QString output = QString::fromUtf8(process.readAll());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 qPrintable(output));
        // An exit code of 0 is not enough: the merged output must not contain the word "error"
        // either.
        QVERIFY2(!output.contains(QStringLiteral("error")), qPrintable(output));
    }

    void namesAgree() {
        const QString id = applicationId();
        QCOMPARE(QFileInfo(QStringLiteral(KOV_DESKTOP_FILE)).fileName(),
                 id + QStringLiteral(".desktop"));
        QCOMPARE(QGuiApplication::desktopFileName(), id);
        QObject service;
        QCOMPARE(MprisRootAdaptor(&service, {}, {}).desktopEntry(), id);

        const QHash<QString, QString> entry = desktopEntry(QStringLiteral(KOV_DESKTOP_FILE));
        QCOMPARE(entry.value(QStringLiteral("Icon")), id);
        QCOMPARE(entry.value(QStringLiteral("Exec")), QStringLiteral("kov_station"));
        // X11 shells match windows to launchers by the window's class, the program's name.
        QCOMPARE(entry.value(QStringLiteral("StartupWMClass")),
                 QCoreApplication::applicationName());
    }

    void windowHasAnIcon() {
        const QIcon icon = QGuiApplication::windowIcon();
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.pixmap(64, 64).isNull());
    }
};

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while the application is constructed, so this has to be set
    // before.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    KovApplication app(argc, argv);
    TestDesktopEntry test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_entry.moc"
