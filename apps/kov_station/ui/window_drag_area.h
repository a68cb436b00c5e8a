#pragma once

#include <QPoint>
#include <QWidget>

/// The free part of the title bar by which the window is moved. Reports the start of each
/// drag once; the desktop then moves the window until the button is released.
class WindowDragArea final : public QWidget {
    Q_OBJECT
public:
    explicit WindowDragArea(QWidget* parent = nullptr);

Q_SIGNALS:
    void dragStarted();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool pressed_ = false;
    bool dragging_ = false;
    QPoint pressPosition_;
};
