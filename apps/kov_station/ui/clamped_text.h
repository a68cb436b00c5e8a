#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>
#include <utility>

/// Plain text in at most `maxLines` lines, the last cut with an ellipsis; never read as markup.
class ClampedText final : public QWidget {
public:
    ClampedText(int pixelSize, QFont::Weight weight, double lineHeight, int maxLines, QColor color,
                QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);

    /// The height the text takes when laid out at `width`.
    int heightFor(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    /// Start and length of each line shown, at most maxLines_.
    QList<std::pair<int, int>> lines(int width) const;

    QString text_;
    QFont font_;
    double lineHeight_ = 0;
    int maxLines_;
    QColor color_;
};
