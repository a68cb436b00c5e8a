#pragma once

#include <QPointF>
#include <QWidget>
#include <functional>

/// Holds the record or the cover, fits them to itself, and reports clicks that `accepts` allows.
class NowPlayingArtworkArea final : public QWidget {
public:
    explicit NowPlayingArtworkArea(QWidget* parent = nullptr);

    std::function<void()> onClick;
    /// Whether a press at this point counts; unset means anywhere.
    std::function<bool(QPointF)> accepts;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool hits(QPointF at) const;

    bool pressed_ = false;
};
