#pragma once

#include <QAbstractButton>

/// The heart next to the title: filled red when the track is liked, outlined grey when not.
class LikeButton final : public QAbstractButton {
public:
    explicit LikeButton(QWidget* parent = nullptr);

    /// Shows `liked`; a press does not flip it by itself, the model's answer does.
    void showLiked(bool liked) { setChecked(liked); }

protected:
    void nextCheckState() override {}
    void paintEvent(QPaintEvent* event) override;
};
