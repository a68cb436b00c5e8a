#pragma once

#include <QWidget>

class ControlsPanel;
class CoverImageLoader;
class LinkOpener;
class NowPlayingPanel;
class PlayerModel;

/// The player body from 720 pixels up: now playing on the left, the 360-wide history panel
/// on the right, each as tall as the body.
class WidePlayer final : public QWidget {
    Q_OBJECT
public:
    WidePlayer(PlayerModel& model, CoverImageLoader& images, LinkOpener& links,
               QWidget* parent = nullptr);

    NowPlayingPanel* nowPlayingPanel() const { return nowPlaying_; }
    ControlsPanel* controlsPanel() const { return controls_; }

private:
    NowPlayingPanel* nowPlaying_;
    ControlsPanel* controls_;
};
