#pragma once

#include <QWidget>

class PlayerModel;

/// The player body from 720 pixels up: now playing on the left, the 360-wide history panel
/// on the right, each as tall as the body.
class WidePlayer final : public QWidget {
    Q_OBJECT
public:
    explicit WidePlayer(PlayerModel& model, QWidget* parent = nullptr);

    QWidget* nowPlayingPanel() const { return nowPlaying_; }
    QWidget* controlsPanel() const { return controls_; }

private:
    QWidget* nowPlaying_;
    QWidget* controls_;
};
