/*
 * Exercises a rotary knob widget and a separate painter, and checks what each reports and draws.
 * Drags go through a window fixture that sends press, moves and release in that order; a move
 * should report a value computed from the press, while the shown value changes only when setValue
 * is called. Drawing checks render into a transparent image, turn a radius and an angle into one
 * pixel and judge it by alpha, hue and saturation. The geometry is shared: value 0 sits at -135°
 * on screen and the scale runs 270° clockwise to 100, before the widget's rotation is added.
 */
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <numbers>

#include "ui/rotary_knob.h"
#include "ui/rotary_knob_painter.h"

namespace {

using KnobChange = std::function<void(RotaryKnob&)>;
using PainterChange = std::function<void(RotaryKnobPainter&)>;

constexpr double pi = std::numbers::pi;
// Its hue is about 197 and its HSV saturation about 223, so it clears the limit of 150 in shows()
// and stands well apart from a grey cap.
const QColor ringColor(0x20, 0xC0, 0xFF);

// Passing DrawChildren alone leaves out the window background that render() would otherwise fill
// in. Spots the knob does not paint therefore keep alpha 0, which the pixel checks rely on to tell
// a bare ring from a covered one.
QImage render(RotaryKnob& knob) {
    QImage image(knob.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    knob.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Runs the painter without any widget around it, so what is found in the image comes from paint()
// alone. The box may be of any shape, while a rendered knob is always square here.
QImage paintedBy(const RotaryKnobPainter& painter, const QSize& size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    painter.paint(p, QSizeF(size));
    // Painting has to be finished before the image is handed out, since a QPainter must not stay
    // active on a device that is moved or read elsewhere.
    p.end();
    return image;
}

/// The pixel at `radius` from the box's centre in the direction `degrees` on screen
/// (clockwise from the positive x axis).
QColor pixelAt(const QImage& image, double radius, double degrees) {
    const double angle = degrees * pi / 180;
    const QPointF centre(image.width() / 2.0, image.height() / 2.0);
    // Screen y grows downwards, so positive angles run clockwise: 90° is the bottom and -90° the
    // top.
    const QPointF at = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
    // Pixel k covers the span from k up to k + 1, hence floor and not rounding. In a 42 box,
    // radius 19.53 at 0° gives x = 21 + 19.53 = 40.53, which is pixel 40.
    return image.pixelColor(int(std::floor(at.x())), int(std::floor(at.y())));
}

/// The cap's shadow may darken the ring a little; its hue stays.
bool shows(const QColor& pixel, const QColor& expected) {
    // The saturation limit comes before the hue because greys have no hue (Qt reports -1). Nearly
    // transparent edge pixels fail on alpha, so a match means a solidly painted spot within 12° of
    // the expected hue.
    return pixel.alpha() > 200 && pixel.hsvSaturation() > 150 &&
           std::abs(pixel.hsvHue() - expected.hsvHue()) < 12;
}

/// A knob placed away from its window's origin, so window and local coordinates differ.
struct KnobInWindow {
    // Declared before the knob, whose initializer takes its address. The window is also the knob's
    // parent and deletes it, so the fixture must not.
    QWidget window;
    RotaryKnob* knob = new RotaryKnob(&window);

    explicit KnobInWindow(double value) {
        window.resize(400, 500);
        // The offset of (100, 300) makes a window y of 320 a local y of 20. A knob that mixed up
        // the two systems would then give visibly wrong values.
        knob->move(100, 300);
        knob->setValue(value);
    }

    // Delivers one event straight to the knob, without hit testing. The pointer may therefore lie
    // outside the widget, as during a real drag when the mouse is held. The local position is
    // mapped anew for each event, so it follows a knob that has been moved in between.
    void send(QEvent::Type type, double windowY, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF windowPos(120, windowY);
        const QPointF local = knob->mapFrom(&window, windowPos);
        QMouseEvent event(type, local, windowPos, knob->mapToGlobal(local), button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(knob, &event);
    }
    void press(double y) { send(QEvent::MouseButtonPress, y, Qt::LeftButton, Qt::LeftButton); }
    // A move names no button of its own; the held one appears only in the set of pressed buttons.
    // In a release it is the reverse: the left button caused it and is no longer in the set.
    void moveTo(double y) { send(QEvent::MouseMove, y, Qt::NoButton, Qt::LeftButton); }
    void release(double y) { send(QEvent::MouseButtonRelease, y, Qt::LeftButton, Qt::NoButton); }
};

// Window y inside the knob, which spans 300 to 342 at its default size.
constexpr double pressY = 320;

}  // namespace

// The test columns store these callables in QVariant, which needs them known to the meta-type
// system. The macro specializes a Qt template, so it has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(KnobChange)
Q_DECLARE_METATYPE(PainterChange)

class TstRotaryKnob : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected reports follow one rule: value at the press, limited to 0..100, minus 0.6 per
    // pixel of offset, limited again. For 70 and an offset of -10 that is 70 + 6 = 76.
    void drag_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<bool>("ownerEchoes");
        QTest::addColumn<QList<double>>("offsets");  // pointer y from the press, up < 0
        QTest::addColumn<QList<double>>("reports");

        // The limit is reached at 50 px, as 70 + 50 * 0.6 = 100. Moves beyond it still send a
        // report each, so 100 appears four times.
        QTest::newRow("200 px up from 70 tops out at 50 px")
            << 70.0 << 0.0 << false << QList<double>{-10, -50, -51, -120, -200}
            << QList<double>{76, 100, 100, 100, 100};
        QTest::newRow("down past 0")
            << 30.0 << 0.0 << false << QList<double>{20, 60} << QList<double>{18, 0};
        // The start is limited before the offset is applied: 100 - 6 = 94. Starting from the raw
        // 150 would give 144, limited to 100, and the knob would seem stuck.
        QTest::newRow("shown 150 starts from 100")
            << 150.0 << 0.0 << false << QList<double>{10} << QList<double>{94};
        QTest::newRow("shown -5 starts from 0")
            << -5.0 << 0.0 << false << QList<double>{-10} << QList<double>{6};
        QTest::newRow("no rounding")
            << 70.0 << 0.0 << false << QList<double>{-1} << QList<double>{70.6};
        QTest::newRow("back and forth, measured from the press")
            << 70.0 << 0.0 << false << QList<double>{-10, 0, 30} << QList<double>{76, 70, 52};
        // With the echo the knob's own value is already 76 at the second move. Counting the full
        // 20 px from there would give 88; the value kept from the press gives 82.
        QTest::newRow("owner hands each value back")
            << 70.0 << 0.0 << true << QList<double>{-10, -20} << QList<double>{76, 82};
        // Rotation turns the drawing, not the drag: up still raises the value when the knob stands
        // on its head.
        QTest::newRow("turned half round")
            << 70.0 << pi << false << QList<double>{-10} << QList<double>{76};
        QTest::newRow("turned as the volume knob")
            << 70.0 << -pi / 2 << false << QList<double>{-10, 10} << QList<double>{76, 64};
    }
    void drag() {
        QFETCH(double, value);
        QFETCH(double, rotation);
        QFETCH(bool, ownerEchoes);
        QFETCH(QList<double>, offsets);
        QFETCH(QList<double>, reports);

        KnobInWindow fixture(value);
        fixture.knob->setRotation(rotation);
        if (ownerEchoes) {
            // Plays an owner that accepts each change by handing it back, which alters the knob's
            // value in the middle of the drag.
            connect(fixture.knob, &RotaryKnob::changed, fixture.knob, &RotaryKnob::setValue);
        }
        QSignalSpy spy(fixture.knob, &RotaryKnob::changed);
        fixture.press(pressY);
        // A press on its own must report nothing; the first report belongs to the first move.
        QCOMPARE(spy.count(), 0);
        for (double offset : offsets) {
            fixture.moveTo(pressY + offset);
        }
        // Releases at the last position, so the release has no new distance to report. The offsets
        // list must not be empty.
        fixture.release(pressY + offsets.last());

        QList<double> got;
        for (const QList<QVariant>& args : spy) {
            got << args.at(0).toDouble();
        }
        QCOMPARE(got, reports);
    }

    void eachDragStartsAtItsPress() {
        KnobInWindow fixture(70);
        connect(fixture.knob, &RotaryKnob::changed, fixture.knob, &RotaryKnob::setValue);
        QSignalSpy spy(fixture.knob, &RotaryKnob::changed);
        fixture.press(pressY);
        fixture.moveTo(pressY - 10);
        fixture.release(pressY - 10);
        // The second press is at a different height, and the echo has left the value at 76. Ten
        // pixels up from the new press give 82; a start left over from the first drag would give
        // another result.
        fixture.press(200);
        fixture.moveTo(190);
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).toDouble(), 82.0);
    }

    void dragFollowsThePointerInTheWindowWhenTheKnobMoves() {
        KnobInWindow fixture(70);
        QSignalSpy spy(fixture.knob, &RotaryKnob::changed);
        fixture.press(pressY);
        // The knob moves down by 30 while the pointer goes up by 10. In window coordinates the
        // offset is -10, giving 76. In local ones the pointer would go from 20 to -20, which
        // counts as 40 px and would give 94.
        fixture.knob->move(100, 330);  // a relayout mid-drag
        fixture.moveTo(pressY - 10);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toDouble(), 76.0);
    }

    void ignoresClicksWheelKeysAndOtherButtons() {
        KnobInWindow fixture(70);
        QSignalSpy spy(fixture.knob, &RotaryKnob::changed);

        fixture.press(pressY);
        fixture.release(pressY);
        // The event still lists the left button as held, so silence here shows that the release
        // itself ended the drag.
        fixture.moveTo(pressY - 30);  // after the release
        // A complete right-button drag over 30 px, long enough to raise the value by 18 if the
        // button were not checked.
        fixture.send(QEvent::MouseButtonPress, pressY, Qt::RightButton, Qt::RightButton);
        fixture.send(QEvent::MouseMove, pressY - 30, Qt::NoButton, Qt::RightButton);
        fixture.send(QEvent::MouseButtonRelease, pressY - 30, Qt::RightButton, Qt::NoButton);

        QWheelEvent wheel(QPointF(20, 20), fixture.knob->mapToGlobal(QPointF(20, 20)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(fixture.knob, &wheel);
        // An accepted wheel event would stop here and keep a surrounding scroll area from moving.
        QVERIFY(!wheel.isAccepted());  // left to the scrolling parent
        QTest::keyClick(fixture.knob, Qt::Key_Up);
        QTest::keyClick(fixture.knob, Qt::Key_PageUp);

        QCOMPARE(spy.count(), 0);
        QCOMPARE(fixture.knob->focusPolicy(), Qt::NoFocus);
        QCOMPARE(fixture.knob->cursor().shape(), Qt::SizeVerCursor);
    }

    void ownerIgnoringChangesKeepsTheShownValue() {
        KnobInWindow fixture(70);
        fixture.knob->setColor(ringColor);
        const QImage before = render(*fixture.knob);
        // Taken after the colour change and the first rendering, so requests caused by the setup
        // do not count.
        const int requests = fixture.knob->updateRequests();
        QSignalSpy spy(fixture.knob, &RotaryKnob::changed);

        fixture.press(pressY);
        fixture.moveTo(pressY - 40);
        fixture.moveTo(pressY + 40);
        fixture.release(pressY + 40);

        // The two moves report 94 and 46, but nobody passes them back. The value, the spoken text,
        // the repaint count and the picture must all stay at 70.
        QCOMPARE(spy.count(), 2);
        QCOMPARE(fixture.knob->value(), 70.0);
        QCOMPARE(fixture.knob->accessibleValueText(), QStringLiteral("70 percent"));
        QCOMPARE(fixture.knob->updateRequests(), requests);
        QCOMPARE(render(*fixture.knob), before);
    }

    void accessibility_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("percent");
        QTest::newRow("70") << 70.0 << "70 percent" << 70;
        // Halves go up, so 12.5 reads as 13. Values outside 0..100 are limited as well, and the
        // text and the number must agree in each row.
        QTest::newRow("half rounds up") << 12.5 << "13 percent" << 13;
        QTest::newRow("just below half") << 69.49 << "69 percent" << 69;
        QTest::newRow("0.4") << 0.4 << "0 percent" << 0;
        QTest::newRow("99.5") << 99.5 << "100 percent" << 100;
        QTest::newRow("above 100") << 150.0 << "100 percent" << 100;
        QTest::newRow("below 0") << -5.0 << "0 percent" << 0;
    }
    void accessibility() {
        QFETCH(double, value);
        QFETCH(QString, text);
        QFETCH(int, percent);

        QWidget window;
        auto* knob = new RotaryKnob(&window);
        knob->setSemanticLabel(QStringLiteral("Volume knob"));
        knob->setValue(value);

        QCOMPARE(knob->accessibleName(), QStringLiteral("Volume knob"));
        QCOMPARE(knob->accessibleValueText(), text);
        // Asks the way assistive technology does. The interface must give the same name and text
        // as the widget's own getters, and its numeric value must be the rounded percentage.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(knob);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->role(), QAccessible::Dial);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Volume knob"));
        QCOMPARE(accessible->text(QAccessible::Value), text);
        QVERIFY(accessible->valueInterface() != nullptr);
        QCOMPARE(accessible->valueInterface()->currentValue().toInt(), percent);
    }

    void repaintRequests_data() {
        QTest::addColumn<KnobChange>("change");
        QTest::addColumn<bool>("repaints");
        // Turns the lambda into a KnobChange before it is streamed, because the type passed to a
        // row must match the column's type exactly.
        auto row = [](const char* name, KnobChange change, bool repaints) {
            QTest::newRow(name) << change << repaints;
        };
        row(
            "same value", [](RotaryKnob& k) { k.setValue(100); }, false);
        // 99.5 and 100 are both spoken as "100 percent", yet the drawing differs. Repaints must
        // depend on the exact value, not on the rounded one.
        row(
            "new value", [](RotaryKnob& k) { k.setValue(99.5); }, true);
        row(
            "above 100 shows the same", [](RotaryKnob& k) { k.setValue(150); }, false);
        row(
            "same colour", [](RotaryKnob& k) { k.setColor(QColor(255, 0, 0)); }, false);
        // QColor's own == treats an HSV and an RGB colour as different even when they show the
        // same, so a plain comparison would cause a needless repaint here.
        row(
            "same colour as HSV", [](RotaryKnob& k) { k.setColor(QColor::fromHsv(0, 255, 255)); },
            false);
        row(
            "new colour", [](RotaryKnob& k) { k.setColor(QColor(254, 0, 0)); }, true);
        row(
            "alpha only", [](RotaryKnob& k) { k.setColor(QColor(255, 0, 0, 254)); }, true);
        row(
            "same rotation", [](RotaryKnob& k) { k.setRotation(-pi / 2); }, false);
        row(
            "new rotation", [](RotaryKnob& k) { k.setRotation(0); }, true);
        row(
            "same size", [](RotaryKnob& k) { k.setKnobSize(42); }, false);
        row(
            "new size", [](RotaryKnob& k) { k.setKnobSize(48); }, true);
        row(
            "label", [](RotaryKnob& k) { k.setSemanticLabel(QStringLiteral("Volume")); }, false);
    }
    void repaintRequests() {
        QFETCH(KnobChange, change);
        QFETCH(bool, repaints);

        RotaryKnob knob;
        // The base state the rows are named after: "same value" means 100, "same colour" pure red,
        // "same rotation" -pi / 2. The size stays at its default of 42. Changing a line here
        // changes the meaning of the rows.
        knob.setValue(100);
        knob.setColor(QColor(255, 0, 0));
        knob.setRotation(-pi / 2);
        const int before = knob.updateRequests();
        change(knob);
        // Counts requests instead of paint events, which Qt may merge. A visible change must ask
        // exactly once.
        QCOMPARE(knob.updateRequests() - before, repaints ? 1 : 0);
    }

    void knobSize() {
        RotaryKnob knob;
        QCOMPARE(knob.size(), QSize(42, 42));
        knob.setKnobSize(48);
        QCOMPARE(knob.size(), QSize(48, 48));
        QCOMPARE(knob.minimumSize(), knob.maximumSize());
    }

    void pixels_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("rotation");
        QTest::addColumn<double>("radius");   // from the centre
        QTest::addColumn<double>("degrees");  // on screen, clockwise from 3 o'clock
        QTest::addColumn<bool>("ring");

        // Middle of the ring's stroke: it is 0.07 * 42 = 2.94 wide and touches the edge of the
        // box, so its centre line lies at (42 - 2.94) / 2 = 19.53.
        const double onRing = (42 - 0.07 * 42) / 2;
        // The ring's inner edge is at 19.53 - 1.47 = 18.06, so a sample at 17 can meet the pointer
        // but not the ring.
        const double onPointer = 17;  // outside the cap, inside the ring
        QTest::newRow("50: top covered") << 50.0 << 0.0 << onRing << -90.0 << true;
        QTest::newRow("50: lower right bare") << 50.0 << 0.0 << onRing << 45.0 << false;
        // At 50 the arc covers -135° to 0°. Turned by a quarter to the left it covers -225° to
        // -90°, which includes the left side (180° is the same as -180°) and leaves the right side
        // bare.
        QTest::newRow("50 turned: left covered") << 50.0 << -pi / 2 << onRing << 180.0 << true;
        QTest::newRow("50 turned: right bare") << 50.0 << -pi / 2 << onRing << 0.0 << false;
        // Sampled at -100° and not at the start, because the pointer stands at -135° and has the
        // ring's colour.
        QTest::newRow("0: no arc") << 0.0 << 0.0 << onRing << -100.0 << false;
        QTest::newRow("0: pointer at the start") << 0.0 << 0.0 << onPointer << -135.0 << true;
        QTest::newRow("0 turned: pointer lower left")
            << 0.0 << -pi / 2 << onPointer << 135.0 << true;
        QTest::newRow("100: lower right covered") << 100.0 << 0.0 << onRing << 45.0 << true;
        QTest::newRow("150 shows 100") << 150.0 << 0.0 << onRing << 45.0 << true;
        QTest::newRow("-5 shows 0") << -5.0 << 0.0 << onRing << -100.0 << false;
        QTest::newRow("-5: pointer at the start") << -5.0 << 0.0 << onPointer << -135.0 << true;
    }
    void pixels() {
        QFETCH(double, value);
        QFETCH(double, rotation);
        QFETCH(double, radius);
        QFETCH(double, degrees);
        QFETCH(bool, ring);

        RotaryKnob knob;
        knob.setColor(ringColor);
        knob.setRotation(rotation);
        knob.setValue(value);
        const QColor pixel = pixelAt(render(knob), radius, degrees);
        // The comparison works in both directions: rows with `ring` false demand that the colour
        // is missing.
        QVERIFY2(shows(pixel, ringColor) == ring, qPrintable(pixel.name(QColor::HexArgb)));
    }

    void capCoversTheCentre() {
        RotaryKnob knob;
        knob.setColor(ringColor);
        // At 100 the pointer stands at 135°, one of the four directions sampled below, so a
        // pointer reaching over the cap would be caught.
        knob.setValue(100);
        const QImage image = render(knob);
        for (double degrees : {-135.0, -45.0, 45.0, 135.0}) {
            const QColor cap = pixelAt(image, 10, degrees);
            QCOMPARE(cap.alpha(), 255);
            QVERIFY2(cap.hsvSaturation() < 40 && cap.value() <= 0x40,
                     qPrintable(cap.name()));  // dark grey, no ring or pointer over it
        }
    }

    // What the painter draws on a 100 box, read back from the pixels: samples on the ring at a
    // fraction of the 270° sweep, each naming the colour expected there.
    void drawnArcs_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("secondaryValue");
        QTest::addColumn<QList<double>>("at");        // fraction of the sweep
        QTest::addColumn<QList<QString>>("colours");  // "value", "second" or "none"

        using F = QList<double>;
        using C = QList<QString>;
        // The outer samples lie 5.4° inside the ends of the sweep. That keeps them about 4 px away
        // from a pointer standing at either end, which also crosses the ring.
        QTest::newRow("nothing") << 0.0 << 0.0 << F{0.02, 0.5, 0.98} << C{"none", "none", "none"};
        QTest::newRow("one value")
            << 50.0 << 50.0 << F{0.02, 0.47, 0.53} << C{"value", "value", "none"};
        QTest::newRow("full") << 100.0 << 100.0 << F{0.02, 0.5, 0.98}
                              << C{"value", "value", "value"};
        // The sweep is 4.71 rad, so 0.2 % is 0.0094 rad. Values this close count as equal and only
        // the first colour is drawn; the next row, at 0.3 % or 0.014 rad, already gives two arcs.
        QTest::newRow("0.0094 rad apart: one arc")
            << 50.0 << 50.2 << F{0.02, 0.47, 0.53} << C{"value", "value", "none"};
        QTest::newRow("0.014 rad apart: the second over the first")
            << 50.0 << 50.3 << F{0.02, 0.47, 0.53} << C{"second", "second", "none"};
        // The second arc ends at 0.617 of the sweep and the first at 0.867. Samples before,
        // between and after these ends must show second, first and nothing.
        QTest::newRow("shorter second over the first")
            << 52.0 / 60 * 100 << 37.0 / 60 * 100 << F{0.3, 0.58, 0.7, 0.83, 0.9}
            << C{"second", "second", "value", "value", "none"};
        QTest::newRow("second only")
            << 0.0 << 40.0 << F{0.02, 0.37, 0.43} << C{"second", "second", "none"};
        QTest::newRow("first only")
            << 40.0 << 0.0 << F{0.02, 0.37, 0.43} << C{"value", "value", "none"};
    }
    void drawnArcs() {
        QFETCH(double, value);
        QFETCH(double, secondaryValue);
        QFETCH(QList<double>, at);
        QFETCH(QList<QString>, colours);

        RotaryKnobPainter painter;
        painter.value = value;
        painter.secondaryValue = secondaryValue;
        // The three hues are about 197, 9 and 120, far more than the tolerance of 12 apart, so no
        // arc or pointer can pass for another.
        painter.valueColor = QColor(0x20, 0xC0, 0xFF);
        painter.secondaryColor = QColor(0xFF, 0x40, 0x20);
        painter.pointerColor = QColor(0x40, 0xFF, 0x40);
        const QImage image = paintedBy(painter, QSize(100, 100));

        const double onRing = 46.5;
        for (qsizetype i = 0; i < at.size(); ++i) {
            // Fraction to screen angle: 0.5 gives -135 + 135 = 0°, at 3 o'clock.
            const double degrees = -135 + 270 * at[i];
            const QColor pixel = pixelAt(image, onRing, degrees);
            const QString what = QStringLiteral("%1 at %2°: %3")
                                     .arg(colours[i])
                                     .arg(degrees)
                                     .arg(pixel.name(QColor::HexArgb));
            if (colours[i] == QLatin1String("none")) {
                QVERIFY2(pixel.alpha() < 40, qPrintable(what));
            } else {
                const QColor expected = colours[i] == QLatin1String("value")
                                            ? painter.valueColor
                                            : painter.secondaryColor;
                QVERIFY2(shows(pixel, expected), qPrintable(what));
            }
        }
    }

    // The pointer is drawn where the second value points, on the shorter side's circle.
    void drawnPointer_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("secondaryValue");
        QTest::addColumn<double>("degrees");    // where the pointer must be
        QTest::addColumn<double>("elsewhere");  // where it must not be

        QTest::newRow("start") << QSize(100, 100) << 0.0 << 0.0 << -135.0 << 0.0;
        QTest::newRow("half way, 3 o'clock") << QSize(100, 100) << 50.0 << 50.0 << 0.0 << -135.0;
        QTest::newRow("end") << QSize(100, 100) << 100.0 << 100.0 << 135.0 << 0.0;
        QTest::newRow("follows the second value")
            << QSize(100, 100) << 0.0 << 50.0 << 0.0 << -135.0;
        QTest::newRow("not the first") << QSize(100, 100) << 50.0 << 0.0 << -135.0 << 0.0;
        // The circle has radius 50 around (100, 50), so the pointer is found 38 px right of the
        // centre. Scaled to the longer side it would lie further out and be missed.
        QTest::newRow("wide box uses the shorter side")
            << QSize(200, 100) << 50.0 << 50.0 << 0.0 << 180.0;
        // A third of the sweep is 90°, which takes the pointer from -135° to -45°.
        QTest::newRow("knob size, a third")
            << QSize(42, 42) << 100.0 / 3 << 100.0 / 3 << -45.0 << 45.0;
    }
    void drawnPointer() {
        QFETCH(QSize, size);
        QFETCH(double, value);
        QFETCH(double, secondaryValue);
        QFETCH(double, degrees);
        QFETCH(double, elsewhere);

        RotaryKnobPainter painter;
        painter.value = value;
        painter.secondaryValue = secondaryValue;
        // With both arcs invisible, a coloured pixel can only come from the pointer.
        painter.valueColor = Qt::transparent;
        painter.secondaryColor = Qt::transparent;
        painter.pointerColor = QColor(0x40, 0xFF, 0x40);
        const QImage image = paintedBy(painter, size);

        // Inside the ring, on the pointer's line.
        const double radius = 0.38 * std::min(size.width(), size.height());
        // The sampling radius is 38 in a 100 box, where the pointer runs from 34 to 48 and the
        // ring begins at 43.
        const QColor on = pixelAt(image, radius, degrees);
        QVERIFY2(shows(on, painter.pointerColor), qPrintable(on.name(QColor::HexArgb)));
        const QColor off = pixelAt(image, radius, elsewhere);
        QVERIFY2(off.alpha() < 40, qPrintable(off.name(QColor::HexArgb)));
    }

    void paintDrawsTheSecondArcOverTheFirst() {
        RotaryKnobPainter painter;
        painter.value = 90;
        painter.secondaryValue = 50;
        painter.valueColor = QColor(0x20, 0xC0, 0xFF);
        painter.secondaryColor = QColor(0xFF, 0x40, 0x20);
        painter.pointerColor = QColor(0x40, 0xFF, 0x40);

        const QImage image = paintedBy(painter, QSize(100, 100));

        const double onRing = 46.5;
        // 50 % ends at 3 o'clock, 90 % at 108° on screen.
        QVERIFY(shows(pixelAt(image, onRing, -90), painter.secondaryColor));
        QVERIFY(shows(pixelAt(image, onRing, 60), painter.valueColor));
        QCOMPARE(pixelAt(image, onRing, 120).alpha(), 0);
        QVERIFY(shows(pixelAt(image, 41, 0), painter.pointerColor));
        QCOMPARE(pixelAt(image, 30, 0).alpha(), 0);  // the pointer is 14 long: 34 to 48
    }

    void shouldRepaint_data() {
        QTest::addColumn<PainterChange>("change");
        QTest::addColumn<bool>("repaint");
        auto row = [](const char* name, PainterChange change, bool repaint) {
            QTest::newRow(name) << change << repaint;
        };
        row(
            "unchanged", [](RotaryKnobPainter&) {}, false);
        // Values are compared exactly: even a difference far too small to see counts as a change.
        row(
            "value, slightly", [](RotaryKnobPainter& p) { p.value += 1e-9; }, true);
        row(
            "secondary value", [](RotaryKnobPainter& p) { p.secondaryValue = 61; }, true);
        row(
            "value colour", [](RotaryKnobPainter& p) { p.valueColor = Qt::white; }, true);
        row(
            "secondary colour", [](RotaryKnobPainter& p) { p.secondaryColor = Qt::white; }, true);
        row(
            "pointer colour", [](RotaryKnobPainter& p) { p.pointerColor = Qt::white; }, true);
        row(
            "alpha only", [](RotaryKnobPainter& p) { p.valueColor.setAlpha(116); }, true);
        row(
            "same colour as HSV",
            [](RotaryKnobPainter& p) { p.secondaryColor = QColor::fromHsv(120, 255, 255); }, false);
    }
    void shouldRepaint() {
        QFETCH(PainterChange, change);
        QFETCH(bool, repaint);

        RotaryKnobPainter previous;
        previous.value = 40;
        previous.secondaryValue = 60;
        previous.valueColor = QColor(255, 0, 0, 115);
        previous.secondaryColor = QColor(0, 255, 0);
        previous.pointerColor = QColor(0, 0, 255);
        // A copy with one field altered, so the answer depends on that field alone and a field
        // left out of the comparison shows up as a failing row.
        RotaryKnobPainter next = previous;
        change(next);
        QCOMPARE(next.shouldRepaint(previous), repaint);
    }
};

QTEST_MAIN(TstRotaryKnob)
#include "tst_rotary_knob.moc"
