#pragma once

#include <QCursor>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <optional>

class QMouseEvent;
class QWidget;
class QWindow;

/// The resize edges of a window without a frame: a band of `kMargin` px along each edge (and
/// `kCornerReach` px along the edges next to each corner) shows a resize cursor and starts a
/// resize on a left press, which the desktop then carries out. Where the window system cannot
/// resize a window itself, the frame follows the pointer and sets the geometry, within the
/// window's minimum and maximum sizes. Nothing inside the band is taken from the widgets; a
/// maximized or full-screen window has no band. Owned by the window it watches.
class WindowResizeFrame final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMargin = 6;
    static constexpr int kCornerReach = 16;

    explicit WindowResizeFrame(QWidget* window);
    ~WindowResizeFrame() override;

    /// The edges a point in window coordinates grabs in a window of `size`; none inside.
    static Qt::Edges edgesAt(QPoint position, QSize size);
    static Qt::CursorShape cursorFor(Qt::Edges edges);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QWindow* handle);
    bool handleMouse(QMouseEvent* event);
    void hover(Qt::Edges edges);
    /// Asks the window system to resize from the press at `globalPosition`; false where it
    /// cannot.
    bool startSystemResize(Qt::Edges edges, QPoint globalPosition);
    void start(Qt::Edges edges, QPoint globalPosition);
    void follow(QPoint globalPosition);

    QWidget* window_;
    QPointer<QWindow> handle_;
    /// The cursor the widgets had set before the pointer entered the band.
    std::optional<QCursor> widgetCursor_;
    /// The resize done by hand: the edges, where it started and the geometry then.
    Qt::Edges manualEdges_;
    QPoint pressPosition_;
    QRect startGeometry_;
    /// A press that began in the band: its moves and release are not the widgets' either.
    bool ownsPress_ = false;
    bool unsupportedLogged_ = false;
};
