#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "ui/bouncing_scroll_area.h"

namespace {

using Ends = BouncingScrollArea::Ends;

/// A 300-pixel view over 1000 pixels of content.
struct Fixture {
    explicit Fixture(Ends ends) : area(ends) {
        content->setMinimumHeight(1000);
        area.setWidgetResizable(true);
        area.setWidget(content);
        area.resize(200, 300);
        area.show();
    }

    /// One wheel notch (120) at the viewport's centre, up when `notches` is positive.
    void wheel(int notches) {
        const QPointF at = QRectF(area.viewport()->rect()).center();
        QWheelEvent event(at, area.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area.viewport(), &event);
    }

    BouncingScrollArea area;
    QWidget* content = new QWidget;  // owned by the area
};

}  // namespace

class TstBouncingScrollArea : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Past an end the wheel pulls the content with resistance and it eases back to rest;
    // with Stop the view stays at its end.
    void wheelPastAnEnd_data() {
        QTest::addColumn<Ends>("ends");
        QTest::addColumn<bool>("atBottom");
        QTest::addColumn<int>("pulled");
        QTest::newRow("spring back, top") << Ends::SpringBack << false << 15;
        QTest::newRow("spring back, bottom") << Ends::SpringBack << true << -15;
        QTest::newRow("stop, top") << Ends::Stop << false << 0;
        QTest::newRow("stop, bottom") << Ends::Stop << true << 0;
    }
    void wheelPastAnEnd() {
        QFETCH(Ends, ends);
        QFETCH(bool, atBottom);
        QFETCH(int, pulled);
        Fixture f(ends);
        QScrollBar* bar = f.area.verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(atBottom ? bar->maximum() : 0);
        const int rest = f.content->y();
        QCOMPARE(rest, -bar->value());

        f.wheel(atBottom ? -1 : 1);
        QCOMPARE(bar->value(), atBottom ? bar->maximum() : 0);
        QCOMPARE(f.area.wheelOvershoot(), double(pulled));
        QCOMPARE(f.content->y(), rest + pulled);
        QTRY_COMPARE(f.area.wheelOvershoot(), 0.0);
        QCOMPARE(f.content->y(), rest);
    }

    void wheelInsideTheRangeScrolls() {
        Fixture f(Ends::SpringBack);
        f.wheel(-1);
        QVERIFY(f.area.verticalScrollBar()->value() > 0);
        QCOMPARE(f.area.wheelOvershoot(), 0.0);
    }

    // An offset past the end stops at the end; a new scroll replaces the one under way.
    void animateToStopsAtTheEnd_data() {
        QTest::addColumn<Ends>("ends");
        QTest::newRow("spring back") << Ends::SpringBack;
        QTest::newRow("stop") << Ends::Stop;
    }
    void animateToStopsAtTheEnd() {
        QFETCH(Ends, ends);
        Fixture f(ends);
        QScrollBar* bar = f.area.verticalScrollBar();
        f.area.animateTo(5000);
        QTRY_COMPARE(bar->value(), bar->maximum());
        f.area.animateTo(400);
        f.area.animateTo(120);
        QTRY_COMPARE(bar->value(), 120);
        // Nothing else is due: a while longer leaves it there.
        QTest::qWait(300);
        QCOMPARE(bar->value(), 120);
    }
};

QTEST_MAIN(TstBouncingScrollArea)
#include "tst_bouncing_scroll_area.moc"
