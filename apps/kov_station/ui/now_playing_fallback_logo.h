#pragma once

#include <QPixmap>
#include <QWidget>

/// What stands in for a missing cover: the dark cover fill with the station logo in the middle.
class NowPlayingFallbackLogo final : public QWidget {
    Q_OBJECT
public:
    explicit NowPlayingFallbackLogo(QWidget* parent = nullptr);

    /// Paints the fill and the logo into `box`; the cover frame uses it under its rounded clip.
    static void paint(QPainter& painter, const QRectF& box);

protected:
    void paintEvent(QPaintEvent* event) override;
};
