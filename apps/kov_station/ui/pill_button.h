#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>

/// A small rounded key with a glyph and a short text: "from the start" under the title, "back
/// to live" in the title bar. Its width follows the text.
class PillButton final : public QAbstractButton {
public:
    enum class Glyph {
        /// A bar with a triangle pointing at it from the right: back to a start.
        toStart,
        /// A triangle pointing at a bar on the right: forward to the live edge.
        toLive,
    };

    PillButton(Glyph glyph, QColor tint, QWidget* parent = nullptr);

    /// Asked each time the tooltip is about to show: it may name a figure that moves.
    void setTooltipText(std::function<QString()> text) { tooltipText_ = std::move(text); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    Glyph glyph_;
    QColor tint_;
    std::function<QString()> tooltipText_;
};
