#include "ui/wide_player.h"

#include <QHBoxLayout>

#include "async/start_detached.h"
#include "player/player_model.h"
#include "ui/controls_panel.h"
#include "ui/now_playing_panel.h"

WidePlayer::WidePlayer(PlayerModel& model, CoverImageLoader& images, LinkOpener& links,
                       QWidget* parent)
    : QWidget(parent),
      nowPlaying_(new NowPlayingPanel(model, images, links, false, this)),
      controls_(new ControlsPanel(model, images, links, true, this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(40);
    row->addWidget(nowPlaying_, 1);
    controls_->setFixedWidth(360);
    row->addWidget(controls_);
    connect(nowPlaying_, &NowPlayingPanel::toggleVinylRequested, this,
            [&model] { startDetached(model.setShowVinyl(!model.showVinyl())); });
}
