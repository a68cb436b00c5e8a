#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

#include "ui/console_glyphs.h"

class QPainter;

/// A small 52 × 36 console key of the title bar: glyph over an upper-case caption.
class ConsoleWindowButton final : public QWidget {
    Q_OBJECT
public:
    ConsoleWindowButton(ConsoleGlyph glyph, QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    void setTooltipText(const QString& text);
    void setTint(const QColor& tint);
    void setActive(bool active);

    const QString& caption() const { return caption_; }
    const QColor& tint() const { return tint_; }
    bool isActive() const { return active_; }

    /// Paints the face every title-bar key shares over the whole of `key`; returns the face.
    static QRectF paintFace(QPainter& painter, const QRect& key, bool active);

Q_SIGNALS:
    void tapped();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    ConsoleGlyph glyph_;
    QString caption_;
    QColor tint_{0xB8, 0xB8, 0xA8};
    bool active_ = false;
    bool pressed_ = false;
};
