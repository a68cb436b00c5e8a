// The resize band of the frameless window, offscreen: the window system there cannot resize
// windows, so a press in the band also drives the resize done by hand.
#include <QEnterEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <memory>

#include "desktop/window_resize_frame.h"
#include "message_capture.h"

namespace {

// Every point in the data tables is read against this size: x and y run from 0 to 699, so 699 is
// the last pixel on the right and at the bottom.
constexpr QSize kStartSize{700, 700};
// Matched as a part of a line, so text before or after it in the log does no harm.
const QString kFallbackLine = QStringLiteral("[desktop] the window system does not resize");

/// A 700×700 window at (300, 200) filled by one button with a cursor of its own, as the
/// player's widgets fill the main window.
struct Window {
    // The minimum of 620 leaves 80 pixels to shrink from the start size, which is what the "below
    // the minimum" rows run into. show() comes last: it creates the native window that handle()
    // returns, and by then the frame is already attached.
    Window() {
        widget.setMinimumSize(620, 620);
        auto* column = new QVBoxLayout(&widget);
        column->setContentsMargins(0, 0, 0, 0);
        button = new QPushButton(&widget);
        button->setCursor(Qt::PointingHandCursor);
        // A push button keeps a fixed height by default. Expanding both ways makes it reach the
        // window's edges, so a press in the band would land on the button if the frame did not
        // take it.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(button);
        frame = new WindowResizeFrame(&widget);
        widget.setGeometry(QRect(QPoint(300, 200), kStartSize));
        widget.show();
    }
    /// Exposed, with the pointer come in at the centre as the window system reports it.
    bool exposed() {
        if (!QTest::qWaitForWindowExposed(&widget)) {
            return false;
        }
        const QPointF centre(350, 350);
        // Sent to the QWindow and not to the widget, so it takes the same way through Qt as an
        // event from the platform.
        QEnterEvent enter(centre, centre, handle()->mapToGlobal(centre));
        QCoreApplication::sendEvent(handle(), &enter);
        return true;
    }
    // Null until the widget has a native window; the constructor's show() sees to that.
    QWindow* handle() const { return widget.windowHandle(); }
    // Read from the native window, because that is the cursor shown, whether the button or the
    // frame asked for it.
    Qt::CursorShape cursor() const { return handle()->cursor().shape(); }
    void moveTo(QPoint point) const { QTest::mouseMove(handle(), point); }

    QWidget widget;
    QPushButton* button = nullptr;
    WindowResizeFrame* frame = nullptr;
};

int fallbackLines(const MessageCapture& capture) {
    return int(capture.lines().filter(kFallbackLine).size());
}

}  // namespace

// Each test builds its own Window on the stack, so a changed geometry or a button left pressed
// cannot reach the next test or the next data row.
class TstWindowResizeFrame : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows pin both measures of the band. It is 6 pixels deep: y = 5 is still the top edge, y
    // = 6 is not, and on the right x = 694 is in and 693 is out. A corner reaches 16 pixels along
    // an edge: x = 15 gives the diagonal cursor, x = 16 the vertical one.
    void cursorShowsTheEdgeUnderThePointer_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<Qt::CursorShape>("cursor");
        const Qt::CursorShape inside = Qt::PointingHandCursor;
        // (0, 0) is "the centre" to QTest.
        QTest::newRow("top left corner") << QPoint(0, 1) << Qt::SizeFDiagCursor;
        QTest::newRow("top left, along the top") << QPoint(15, 2) << Qt::SizeFDiagCursor;
        QTest::newRow("top left, along the left") << QPoint(3, 15) << Qt::SizeFDiagCursor;
        QTest::newRow("top edge") << QPoint(350, 0) << Qt::SizeVerCursor;
        QTest::newRow("top edge, innermost") << QPoint(350, 5) << Qt::SizeVerCursor;
        QTest::newRow("top edge, past the corner") << QPoint(16, 1) << Qt::SizeVerCursor;
        QTest::newRow("below the top edge") << QPoint(350, 6) << inside;
        QTest::newRow("top right corner") << QPoint(699, 0) << Qt::SizeBDiagCursor;
        QTest::newRow("top right, along the top") << QPoint(684, 4) << Qt::SizeBDiagCursor;
        QTest::newRow("right edge") << QPoint(699, 350) << Qt::SizeHorCursor;
        QTest::newRow("right edge, innermost") << QPoint(694, 350) << Qt::SizeHorCursor;
        QTest::newRow("left of the right edge") << QPoint(693, 350) << inside;
        QTest::newRow("bottom right corner") << QPoint(699, 699) << Qt::SizeFDiagCursor;
        QTest::newRow("bottom right, along the right") << QPoint(696, 686) << Qt::SizeFDiagCursor;
        QTest::newRow("bottom edge") << QPoint(350, 699) << Qt::SizeVerCursor;
        QTest::newRow("bottom left corner") << QPoint(0, 699) << Qt::SizeBDiagCursor;
        QTest::newRow("bottom left, along the bottom") << QPoint(12, 695) << Qt::SizeBDiagCursor;
        QTest::newRow("left edge") << QPoint(0, 350) << Qt::SizeHorCursor;
        QTest::newRow("left edge, innermost") << QPoint(5, 350) << Qt::SizeHorCursor;
        QTest::newRow("right of the left edge") << QPoint(6, 350) << inside;
        // Within 16 pixels of both edges but within 6 of neither: the corner's reach counts along
        // the band only, not as a square.
        QTest::newRow("near a corner, inside") << QPoint(10, 10) << inside;
    }

    void cursorShowsTheEdgeUnderThePointer() {
        QFETCH(QPoint, point);
        QFETCH(Qt::CursorShape, cursor);
        // The pure functions are checked first, without a window. They know nothing of the button,
        // so where a row expects the button's hand, cursorFor() gives the plain arrow.
        QCOMPARE(WindowResizeFrame::cursorFor(WindowResizeFrame::edgesAt(point, kStartSize)),
                 cursor == Qt::PointingHandCursor ? Qt::ArrowCursor : cursor);

        Window window;
        QVERIFY(window.exposed());
        // Starts from the button's own cursor, so that the shape seen after the next move can only
        // come from that move.
        window.moveTo({350, 350});
        QCOMPARE(window.cursor(), Qt::PointingHandCursor);
        window.moveTo(point);
        QCOMPARE(window.cursor(), cursor);
        // Back inside, the widget's own cursor returns.
        window.moveTo({350, 350});
        QCOMPARE(window.cursor(), Qt::PointingHandCursor);
    }

    // Each row gives the press, the pointer's way from there and the geometry expected. The edges
    // not dragged must stay where they are.
    void pressInTheBandResizesWithinTheLimits_data() {
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("moved");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("bottom right corner, larger")
            << QPoint(699, 699) << QPoint(150, 100) << QRect(300, 200, 850, 800);
        // 700 - 300 would be 400 each way, so both sides stop at 620 and the top left corner stays
        // at (300, 200).
        QTest::newRow("bottom right corner, below the minimum")
            << QPoint(699, 699) << QPoint(-300, -300) << QRect(300, 200, 620, 620);
        // The left edge goes from 300 to 200 and the width grows by the same 100. The 40 pixels
        // downwards do not count on a side edge.
        QTest::newRow("left edge, wider")
            << QPoint(2, 350) << QPoint(-100, 40) << QRect(200, 200, 800, 700);
        QTest::newRow("top edge, lower")
            << QPoint(350, 0) << QPoint(30, 50) << QRect(300, 250, 700, 650);
        // Only 80 of the 200 pixels can be used before the minimum is met: 300 + 80 = 380 and 200
        // + 80 = 280. The bottom right corner stays at (1000, 900); a window that went on moving
        // with the pointer would fail here.
        QTest::newRow("top left corner, below the minimum")
            << QPoint(1, 0) << QPoint(200, 200) << QRect(380, 280, 620, 620);
        QTest::newRow("top right corner")
            << QPoint(699, 0) << QPoint(60, -70) << QRect(300, 130, 760, 770);
        QTest::newRow("bottom left corner")
            << QPoint(0, 699) << QPoint(-50, 20) << QRect(250, 200, 750, 720);
        QTest::newRow("right edge, narrower")
            << QPoint(697, 100) << QPoint(-40, 90) << QRect(300, 200, 660, 700);
    }

    void pressInTheBandResizesWithinTheLimits() {
        QFETCH(QPoint, press);
        QFETCH(QPoint, moved);
        QFETCH(QRect, geometry);
        MessageCapture capture;
        Window window;
        QVERIFY(window.exposed());
        QSignalSpy pressed(window.button, &QPushButton::pressed);

        // Kept in screen coordinates and taken before the drag: once the left or top edge moves,
        // the same local point lies elsewhere on the screen.
        const QPoint to = window.handle()->mapToGlobal(press + moved);
        QTest::mousePress(window.handle(), Qt::LeftButton, {}, press);
        QTest::mouseMove(window.handle(), press + moved);
        QTRY_COMPARE(window.widget.geometry(), geometry);
        // Released where the pointer is, wherever the window has moved to.
        QTest::mouseRelease(window.handle(), Qt::LeftButton, {},
                            window.handle()->mapFromGlobal(to));
        // The button must not see the press that started the resize.
        QCOMPARE(pressed.count(), 0);
        // Every row has a new window and expects its own line, so the notice is once per frame and
        // not once per process.
        QCOMPARE(fallbackLines(capture), 1);

        // The next move without a button changes nothing.
        QTest::mouseMove(window.handle(), {300, 300});
        QTest::qWait(50);  // proves that no resize follows
        QCOMPARE(window.widget.geometry(), geometry);
    }

    // Two drags of the bottom edge on one window, 700 to 740 and then to 780, must both work and
    // leave a single line.
    void fallbackIsLoggedOnce() {
        MessageCapture capture;
        Window window;
        QVERIFY(window.exposed());
        for (int drag = 0; drag < 2; ++drag) {
            // Read again for each drag, since the bottom edge has moved: the press is at y = 699
            // first and at 739 the second time.
            const int height = window.widget.height();
            QTest::mousePress(window.handle(), Qt::LeftButton, {}, {350, height - 1});
            QTest::mouseMove(window.handle(), {350, height + 39});
            QTest::mouseRelease(window.handle(), Qt::LeftButton, {}, {350, height + 39});
            QTRY_COMPARE(window.widget.height(), height + 40);
            QTest::mouseMove(window.handle(), {350, 350});
        }
        QCOMPARE(fallbackLines(capture), 1);
    }

    void widgetsKeepPressesOutsideTheBand() {
        Window window;
        QVERIFY(window.exposed());
        QSignalSpy clicks(window.button, &QPushButton::clicked);

        QTest::mouseClick(window.handle(), Qt::LeftButton, {}, {350, 3});
        QTest::mouseClick(window.handle(), Qt::RightButton, {}, {698, 350});
        QCOMPARE(clicks.count(), 0);
        // y = 8 is past the band's last row, 5, so this click is the button's.
        QTest::mouseClick(window.handle(), Qt::LeftButton, {}, {350, 8});
        QCOMPARE(clicks.count(), 1);

        // A press inside that moves into the band stays with the widget, cursor and all.
        window.moveTo({350, 350});
        // The place of the press decides who owns the drag. The release at y = 2 is still over the
        // button, so it counts as the second click.
        QTest::mousePress(window.handle(), Qt::LeftButton, {}, {350, 350});
        QTest::mouseMove(window.handle(), {350, 2});
        QCOMPARE(window.cursor(), Qt::PointingHandCursor);
        QTest::mouseRelease(window.handle(), Qt::LeftButton, {}, {350, 2});
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(window.widget.size(), kStartSize);
    }

    void maximizedWindowHasNoBand() {
        Window window;
        QVERIFY(window.exposed());
        window.widget.showMaximized();
        QTRY_VERIFY(window.widget.isMaximized());
        // The state can change before the size does; without this wait, full could still hold the
        // start size.
        QTRY_VERIFY(window.widget.size() != kStartSize);
        const QSize full = window.widget.size();
        QSignalSpy clicks(window.button, &QPushButton::clicked);

        window.moveTo({350, 350});
        window.moveTo({1, 1});
        QCOMPARE(window.cursor(), Qt::PointingHandCursor);
        // At (1, 1) a normal window would start a resize. Here the button gets the press, and the
        // release far outside it makes no click, so the count of 1 below comes from the click at
        // (2, 2) alone.
        QTest::mousePress(window.handle(), Qt::LeftButton, {}, {1, 1});
        QTest::mouseMove(window.handle(), {-100, -100});
        QTest::mouseRelease(window.handle(), Qt::LeftButton, {}, {-100, -100});
        QCOMPARE(window.widget.size(), full);
        QTest::mouseClick(window.handle(), Qt::LeftButton, {}, {2, 2});
        QCOMPARE(clicks.count(), 1);

        // Back to normal, the band is there again.
        window.widget.showNormal();
        QTRY_VERIFY(!window.widget.isMaximized());
        window.moveTo({350, 350});
        window.moveTo({0, 350});
        QCOMPARE(window.cursor(), Qt::SizeHorCursor);
    }
};

QTEST_MAIN(TstWindowResizeFrame)
#include "tst_window_resize_frame.moc"
