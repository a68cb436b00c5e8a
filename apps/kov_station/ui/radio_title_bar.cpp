/*
 * Lays out the window's logo, keys and volume knob in one row and keeps them in step with the
 * player model. A click or drag starts a model call or emits a request signal for the owner. The
 * result comes back separately: the model's change signals run refresh(), which writes the current
 * values and texts into the widgets, while the buffer signal runs the smaller refreshRewind().
 * Texts come from AppLocalizations::of(this), which may be null, so both methods also work without
 * them.
 */
#include "ui/radio_title_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <cmath>
#include <numbers>

#include "async/start_detached.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "ui/app_theme.h"
#include "ui/console_window_button.h"
#include "ui/pill_button.h"
#include "ui/quality_titlebar_button.h"
#include "ui/rotary_knob.h"
#include "ui/step_rewind_button.h"
#include "ui/svg_icon.h"
#include "ui/titlebar_transport_button.h"
#include "ui/ui_colors.h"
#include "ui/window_drag_area.h"

namespace {

// From this width the bar holds "45s behind live" and still leaves a drag area to grab.
constexpr int fullBehindLiveWidth = 760;

}  // namespace

RadioTitleBar::RadioTitleBar(PlayerModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      transport_(new TitlebarTransportButton(model, this)),
      dragArea_(new WindowDragArea(this)),
      behindLive_(new PillButton(PillButton::Glyph::toLive, UiColors::accent, this)),
      rewind_(new StepRewindButton(this)),
      knob_(new RotaryKnob(this)),
      quality_(new QualityTitlebarButton(model, this)),
      settings_(new ConsoleWindowButton(ConsoleGlyph::sliders, this)),
      minimize_(new ConsoleWindowButton(ConsoleGlyph::minus, this)),
      maximize_(new ConsoleWindowButton(ConsoleGlyph::openInFull, this)),
      quit_(new ConsoleWindowButton(ConsoleGlyph::power, this)) {
    AppTheme::loadAssets();
    setFixedHeight(58);
    // Qt does not clear the background before a paint event with this attribute, so paintEvent()
    // has to cover the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);

    auto* logo = new SvgIcon(QStringLiteral(":/icons/radio_kov_logo.svg"), this);
    logo->setFixedSize(38, 38);

    knob_->setKnobSize(42);
    knob_->setColor(UiColors::ringYellow);
    // A quarter turn counter-clockwise: the painter's scale runs from -135° to 135°, which becomes
    // -225° to 45°, from the lower left over the top to the lower right, with the gap at the
    // bottom.
    knob_->setRotation(-std::numbers::pi / 2);

    minimize_->setTint(UiColors::keyText);
    maximize_->setTint(UiColors::accent);
    quit_->setTint(UiColors::danger);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(0);
    const auto gap = [row] { row->addSpacing(10); };
    row->addWidget(logo);
    gap();
    row->addWidget(transport_);
    // The one stretch factor in the row: the drag area takes the width the other widgets leave.
    row->addWidget(dragArea_, 1);
    row->addWidget(behindLive_);
    gap();
    row->addWidget(rewind_);
    gap();
    row->addWidget(knob_);
    gap();
    row->addWidget(quality_);
    for (ConsoleWindowButton* key : {settings_, minimize_, maximize_, quit_}) {
        gap();
        row->addWidget(key);
    }
    // The drag area stretches to the full height so presses anywhere in it count.
    dragArea_->setFixedHeight(58);

    connect(dragArea_, &WindowDragArea::dragStarted, this, &RadioTitleBar::dragRequested);
    connect(rewind_, &StepRewindButton::tapped, this,
            [this] { startDetached(model_.cycleRewindDelay()); });
    behindLive_->hide();
    connect(behindLive_, &QAbstractButton::clicked, this,
            [this] { startDetached(model_.setRewindDelaySeconds(0, true)); });
    // The knob counts 0 to 100 and the model 0 to 1: a drag to 35 sets 0.35, and volumeChanged
    // brings it back through refresh() as 35. The knob does not move on its own, so a drag shows
    // only after that round trip.
    connect(knob_, &RotaryKnob::changed, this,
            [this](double value) { startDetached(model_.setVolume(value / 100)); });
    connect(settings_, &ConsoleWindowButton::tapped, this, &RadioTitleBar::settingsToggled);
    connect(minimize_, &ConsoleWindowButton::tapped, this, &RadioTitleBar::minimizeRequested);
    connect(maximize_, &ConsoleWindowButton::tapped, this, &RadioTitleBar::maximizeRequested);
    connect(quit_, &ConsoleWindowButton::tapped, this, &RadioTitleBar::quitRequested);
    const PlaybackController& playback = model_.playback();
    connect(&playback, &PlaybackController::rewindChanged, this, &RadioTitleBar::refresh);
    connect(&playback, &PlaybackController::statusChanged, this, &RadioTitleBar::refresh);
    connect(&playback, &PlaybackController::qualityChanged, this, &RadioTitleBar::refresh);
    connect(&playback, &PlaybackController::volumeChanged, this, &RadioTitleBar::refresh);
    connect(&playback, &PlaybackController::mutedChanged, this, &RadioTitleBar::refresh);
    connect(&model_.settings(), &ListenerSettings::languageModeChanged, this,
            &RadioTitleBar::refresh);
    // The once-a-second buffer tick redraws the rewind key alone.
    connect(&playback, &PlaybackController::bufferChanged, this, &RadioTitleBar::refreshRewind);
    // The signals above report changes only, so the first state is read here.
    refresh();
}

// The open state belongs to the owner: settingsToggled() only asks, and the settings key changes
// its look when the owner calls back here.
void RadioTitleBar::setSettingsOpen(bool open) {
    if (settingsOpen_ != open) {
        settingsOpen_ = open;
        refresh();
    }
}

void RadioTitleBar::refreshRewind() {
    rewind_->setState(model_.rewindFollowsBuffer(), model_.rewindDelaySeconds(),
                      model_.rewindBufferSeconds());
    // Rounds to whole seconds, halves up: 0.4 gives 0 and hides the pill, 0.5 gives 1 and shows
    // it.
    const int behind = static_cast<int>(std::lround(model_.secondsBehindLive()));
    const AppLocalizations* texts = AppLocalizations::of(this);
    if (texts != nullptr) {
        // The narrow window has room for the figure alone.
        behindLive_->setText(width() >= fullBehindLiveWidth
                                 ? texts->secondsBehindLive(behind)
                                 : texts->secondsBehindLiveShort(behind));
        behindLive_->setAccessibleName(behindLive_->text());
        behindLive_->setToolTip(texts->backToLiveTooltip());
        // The new text may be wider or narrower, so the layout is asked to measure the pill again.
        behindLive_->updateGeometry();
    }
    behindLive_->setVisible(behind > 0 && texts != nullptr);
}

void RadioTitleBar::refresh() {
    transport_->refresh();
    quality_->refresh();
    refreshRewind();
    // setValue() emits no changed(), so writing the volume back does not start another
    // setVolume().
    knob_->setValue(model_.volume() * 100);

    settings_->setActive(settingsOpen_);
    settings_->setTint(settingsOpen_ ? UiColors::accent : UiColors::keyText);

    // Without texts the captions and tooltips stay as they were; the values above are already up
    // to date. changeEvent() tries again when the bar gets a new parent.
    const AppLocalizations* texts = AppLocalizations::of(this);
    if (texts == nullptr) {
        return;
    }
    knob_->setSemanticLabel(texts->volumeKnobLabel());
    // Half a percent rounds away from zero: 0.125 reads 13 %.
    knob_->setToolTip(
        texts->volumeKnobTooltip(static_cast<int>(std::round(model_.volume() * 100))));
    settings_->setCaption(texts->settingsCaption());
    settings_->setTooltipText(settingsOpen_ ? texts->closeSettingsTooltip()
                                            : texts->openSettingsTooltip());
    minimize_->setCaption(texts->minimizeCaption());
    minimize_->setTooltipText(texts->hideToTrayTooltip());
    maximize_->setCaption(texts->maximizeCaption());
    maximize_->setTooltipText(texts->maximizeTooltip());
    quit_->setCaption(texts->quitCaption());
    quit_->setTooltipText(texts->quitTooltip());
}

void RadioTitleBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The width chooses between the long and the short pill text: 760 pixels take the long one,
    // 759 the short one.
    refreshRewind();
}

// A new parent can make a localization reachable that was not found before, so everything is read
// again.
void RadioTitleBar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

void RadioTitleBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), UiColors::titleBar);
    painter.fillRect(QRect(0, height() - 1, width(), 1), UiColors::titleBarBorder);
}
