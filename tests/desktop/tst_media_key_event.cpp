/*
 * Checks that of the system events in the table only a press of play/pause is accepted and sent on
 * as togglePlayback. The rows vary the event's type, subtype and packed key data. The return value
 * and the call on the NativeChannel are checked one after the other, because the call arrives only
 * after a turn of the event loop.
 */
#include <QTest>

#include "desktop/media_key_event.h"
#include "desktop/native_channel.h"

namespace {
// Packs a key as the event does: code from bit 16 up, state in bits 8 to 15, flags below.
// data1(16, 0x0A) is 0x100A00, and with low = 1 it is 0x100A01.
qint64 data1(qint64 keyCode, qint64 keyState, qint64 low = 0) {
    return (keyCode << 16) | (keyState << 8) | low;
}
}  // namespace

class TstMediaKeyEvent : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row that must not send differs from the first one in a single value, so it shows which
    // check rejects it.
    void decodesOnlyAPressOfPlayPause_data() {
        QTest::addColumn<qint64>("type");
        QTest::addColumn<qint64>("subtype");
        QTest::addColumn<qint64>("data1");
        QTest::addColumn<bool>("sends");
        QTest::newRow("play/pause pressed") << qint64(14) << qint64(8) << data1(16, 0x0A) << true;
        QTest::newRow("pressed with the repeat flag")
            << qint64(14) << qint64(8) << data1(16, 0x0A, 0x01) << true;
        // The value becomes 0x7F00100A00; the key code has to be cut down to bits 16 to 31 to come
        // out as 16 again.
        QTest::newRow("bits above 31 are not examined")
            << qint64(14) << qint64(8) << (data1(16, 0x0A) | (qint64(0x7F) << 32)) << true;
        QTest::newRow("released") << qint64(14) << qint64(8) << data1(16, 0x0B) << false;
        QTest::newRow("next track") << qint64(14) << qint64(8) << data1(17, 0x0A) << false;
        QTest::newRow("previous track") << qint64(14) << qint64(8) << data1(18, 0x0A) << false;
        QTest::newRow("fast") << qint64(14) << qint64(8) << data1(19, 0x0A) << false;
        QTest::newRow("rewind") << qint64(14) << qint64(8) << data1(20, 0x0A) << false;
        QTest::newRow("another subtype") << qint64(14) << qint64(7) << data1(16, 0x0A) << false;
        QTest::newRow("another event type") << qint64(10) << qint64(8) << data1(16, 0x0A) << false;
    }
    void decodesOnlyAPressOfPlayPause() {
        QFETCH(qint64, type);
        QFETCH(qint64, subtype);
        // Hides the helper function of the same name for the rest of this method.
        QFETCH(qint64, data1);
        QFETCH(bool, sends);
        NativeChannel channel(QStringLiteral("app.kovstation.native"));
        QStringList calls;
        channel.setMethodCallHandler([&calls](QString method, QVariant arguments) {
            // A call with arguments is marked, so the plain name expected below also proves that
            // none were sent.
            calls << method + (arguments.isValid() ? QStringLiteral(" with arguments") : QString());
            // The lambda captures nothing, so the coroutine does not depend on the closure, which
            // is gone after this statement.
            return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
        });
        QCOMPARE(handleSystemDefinedEvent(SystemDefinedEvent{type, subtype, data1}, channel),
                 sends);
        // The call is queued in this process: a turn of the loop delivers it, or shows none.
        QTest::qWait(10);
        QCOMPARE(calls, sends ? QStringList{QStringLiteral("togglePlayback")} : QStringList());
    }

    void aChannelWithoutAHandlerDropsTheCall() {
        NativeChannel channel(QStringLiteral("app.kovstation.native"));
        // The result says that the event was recognised, not that anyone handled the call.
        QVERIFY(handleSystemDefinedEvent(SystemDefinedEvent{14, 8, data1(16, 0x0A)}, channel));
        QTest::qWait(10);  // nothing to answer it, nothing fails
    }
};

QTEST_MAIN(TstMediaKeyEvent)
#include "tst_media_key_event.moc"
