#include <QCoreApplication>
#include <QTest>

#include "message_capture.h"
#include "player/system_network_reachability.h"

class TstSystemNetworkReachability : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Without a reachability backend (a minimal system has none) the source says so in one
    // line and reports online, so that a failure fails over as it always did.
    void withoutABackendItStaysOnline() {
        QCoreApplication::setLibraryPaths({});  // no backend plugin can be found
        MessageCapture log;
        SystemNetworkReachability reachability;
        QVERIFY(reachability.online());
        QCOMPARE(log.startingWith(QStringLiteral("[player] ")),
                 QStringList{"[player] no network reachability backend"});
    }
};

QTEST_GUILESS_MAIN(TstSystemNetworkReachability)
#include "tst_system_network_reachability.moc"
