#pragma once

#include <QVariantAnimation>
#include <QWidget>

class PlayerModel;

/// The play/pause key of the title bar. Disabled while a connection is being made, and then
/// drawn at 55 % opacity.
class TitlebarTransportButton final : public QWidget {
    Q_OBJECT
public:
    explicit TitlebarTransportButton(PlayerModel& model, QWidget* parent = nullptr);

    /// Reads the model again: enabled state, tooltip and drawing.
    void refresh();

    bool showsPause() const { return showsPause_; }
    double contentOpacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    PlayerModel& model_;
    QVariantAnimation fade_;
    double opacity_ = 1.0;
    bool showsPause_ = false;
};
