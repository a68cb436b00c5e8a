#include "ui/wide_player.h"

#include <QHBoxLayout>

#include "ui/placeholder_panel.h"

WidePlayer::WidePlayer(PlayerModel&, QWidget* parent)
    : QWidget(parent),
      nowPlaying_(new PlaceholderPanel(QStringLiteral("nowPlayingPanel"), this)),
      controls_(new PlaceholderPanel(QStringLiteral("controlsPanel"), this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(40);
    row->addWidget(nowPlaying_, 1);
    controls_->setFixedWidth(360);
    row->addWidget(controls_);
}
