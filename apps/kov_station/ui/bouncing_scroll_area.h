#pragma once

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QVariantAnimation>

/// A vertical scroll view that can animate to an offset (260 ms, ease-out cubic; an offset
/// beyond the end stops at the end) and, with SpringBack, gives way past its ends: dragging
/// overshoots through QScroller, the wheel through an offset of the content that eases back.
class BouncingScrollArea : public QScrollArea {
    Q_OBJECT
public:
    enum class Ends { SpringBack, Stop };

    explicit BouncingScrollArea(Ends ends, QWidget* parent = nullptr);

    /// Scrolls to `offset` from where the view is now, stopping a scroll under way.
    void animateTo(int offset);
    /// How far the wheel has pulled the content past an end; 0 at rest.
    double wheelOvershoot() const { return overshoot_; }

protected:
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    bool pullsPastEnd(const QWheelEvent& wheel);
    void placeContent();

    const Ends ends_;
    QPropertyAnimation scroll_;
    QVariantAnimation springBack_;
    double overshoot_ = 0;
};
