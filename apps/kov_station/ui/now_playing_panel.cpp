/*
 * Mirrors the player model in one hand-placed panel. Signals from the model, its settings and its
 * playback all lead to refresh(), which reads everything again, sets texts and visibility, lets
 * showArtwork() swap the artwork if the choice changed, and ends in layoutChildren(). No Qt layout
 * places the children, so textBlockHeight(), subtitleRowHeight() and layoutChildren() must use the
 * same gaps and widths. Once built, the artwork is either record_ or cover_, never both; during a
 * cross-fade the previous one lives on in leaving_ until finishFade() deletes it.
 */
#include "ui/now_playing_panel.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

#include "async/start_detached.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "text/remote_text.h"
#include "ui/app_theme.h"
#include "ui/clamped_text.h"
#include "ui/like_button.h"
#include "ui/now_playing_artwork_area.h"
#include "ui/now_playing_cover_view.h"
#include "ui/pill_button.h"
#include "ui/track_menu.h"
#include "ui/vinyl_record.h"

namespace {

const QColor subtitleColor(0xBE, 0xBE, 0xBE);

// Needed because refresh() also runs when no localization is found for the widget; the title must
// not stay empty then.
QString stationNameOf(const AppLocalizations* texts) {
    return texts != nullptr ? texts->stationName() : QStringLiteral("Radio KOV");
}

}  // namespace

NowPlayingPanel::NowPlayingPanel(PlayerModel& model, CoverImageLoader& images, LinkOpener& links,
                                 bool compact, QWidget* parent)
    : QWidget(parent),
      model_(model),
      images_(images),
      links_(links),
      compact_(compact),
      artwork_(new NowPlayingArtworkArea(this)),
      title_(new ClampedText(compact ? 24 : 30, QFont::ExtraBold, 1.02, 2, Qt::white, this)),
      subtitle_(new ClampedText(compact ? 17 : 20, QFont::Medium, 0, 1, subtitleColor, this)),
      like_(new LikeButton(this)),
      fromStart_(new PillButton(PillButton::Glyph::toStart, subtitleColor, this)),
      fade_(new QVariantAnimation(this)) {
    AppTheme::loadAssets();
    if (compact_) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // The click only emits. The artwork itself changes when a later refresh() reads a different
    // model_.showVinyl().
    artwork_->onClick = [this] { Q_EMIT toggleVinylRequested(); };
    // With the record shown this test passes for any point; with the flat cover only points inside
    // its square pass, so the empty margins around it do not count.
    artwork_->accepts = [this](QPointF at) {
        return cover_ == nullptr || cover_->square().contains(at);
    };
    like_->hide();
    connect(like_, &QAbstractButton::clicked, this,
            [this] { startDetached(model_.toggleCurrentTrackLike()); });
    fromStart_->hide();
    connect(fromStart_, &QAbstractButton::clicked, this,
            [this] { startDetached(model_.playTrackFromStart()); });
    // Computed on demand because the distance to the track's start moves on while the track plays.
    // 42.6 seconds is named as 43; without texts or a known start the tip is empty.
    fromStart_->setTooltipText([this] {
        const AppLocalizations* texts = AppLocalizations::of(this);
        const std::optional<double> back = model_.audible().secondsToTrackStart();
        return texts != nullptr && back ? texts->fromTrackStartTooltip(int(std::lround(*back)))
                                        : QString();
    });

    // The animated value is the arriving artwork's opacity, and the leaving one gets the rest: 60
    // ms into the 240 ms the value is 0.25, so the two stand at 0.25 and 0.75.
    fade_->setDuration(fadeMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double shown = value.toDouble();
        // Dereferenced below without a null check, so record_ or cover_ must be set before fade_
        // starts; showArtwork() keeps that order.
        QWidget* arriving = record_ != nullptr ? static_cast<QWidget*>(record_) : cover_;
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(arriving->graphicsEffect())) {
            effect->setOpacity(shown);
        }
        if (leaving_ != nullptr) {
            if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(leaving_->graphicsEffect())) {
                effect->setOpacity(1 - shown);
            }
        }
    });
    connect(fade_, &QVariantAnimation::finished, this, &NowPlayingPanel::finishFade);

    // Each of these signals causes a full re-read instead of a partial update, so the order in
    // which they arrive does not matter.
    connect(&model_.audible(), &AudibleNowPlaying::nowPlayingChanged, this,
            &NowPlayingPanel::refresh);
    connect(&model_.audible(), &AudibleNowPlaying::trackStartChanged, this,
            &NowPlayingPanel::refresh);
    connect(&model_, &PlayerModel::currentTrackLikedChanged, this, &NowPlayingPanel::refresh);
    connect(&model_.settings(), &ListenerSettings::showVinylChanged, this,
            &NowPlayingPanel::refresh);
    connect(&model_.settings(), &ListenerSettings::languageModeChanged, this,
            &NowPlayingPanel::refresh);
    connect(&model_.playback(), &PlaybackController::statusChanged, this,
            &NowPlayingPanel::refresh);
    // Builds the first artwork too; artworkBuilt_ is still false here, so it appears without a
    // fade.
    refresh();
}

NowPlayingPanel::~NowPlayingPanel() = default;

QString NowPlayingPanel::titleText() const {
    return title_->text();
}

QString NowPlayingPanel::subtitleText() const {
    return subtitle_->text();
}

// isHidden() tells what refresh() decided, even before the panel is on screen; isVisible() would
// be false until the parents are shown. The layout code relies on the same distinction.
bool NowPlayingPanel::showsSubtitle() const {
    return !subtitle_->isHidden();
}

bool NowPlayingPanel::showsLikeButton() const {
    return !like_->isHidden();
}

QAbstractButton* NowPlayingPanel::likeButton() const {
    return like_;
}

QWidget* NowPlayingPanel::titleWidget() const {
    return title_;
}

void NowPlayingPanel::contextMenuEvent(QContextMenuEvent* event) {
    // The title lets the mouse through, so its clicks arrive here. The track heard is looked
    // up; the station's name or its own announcements have nothing to look up.
    const NowPlaying& playing = model_.audible().nowPlaying();
    // The menu opens inside the condition, after the other tests have passed. If a test fails or
    // no menu comes up, ignoring the event lets Qt offer it to the parent widget.
    if (!title_->isVisible() || !title_->geometry().contains(event->pos()) ||
        playing.isStationMeta() ||
        TrackMenu::popUp(this, event->globalPos(), playing.artist(), playing.title(), links_) ==
            nullptr) {
        event->ignore();
    }
}

QAbstractButton* NowPlayingPanel::trackStartButton() const {
    return fromStart_;
}

bool NowPlayingPanel::showsTrackStartButton() const {
    return !fromStart_->isHidden();
}

QWidget* NowPlayingPanel::artworkArea() const {
    return artwork_;
}

bool NowPlayingPanel::isFading() const {
    return fade_->state() == QAbstractAnimation::Running;
}

// Visibility, texts and button size have to be settled before layoutChildren() at the end, because
// the height calculations read them from the children.
void NowPlayingPanel::refresh() {
    const AppLocalizations* texts = AppLocalizations::of(this);
    const NowPlaying& playing = model_.nowPlaying();
    const QString title = playing.title().isEmpty() ? stationNameOf(texts) : playing.title();
    QString subtitle = playing.artist();
    if (subtitle.isEmpty()) {
        subtitle = texts != nullptr ? texts->stationSlogan() : QStringLiteral("In good taste");
    }
    title_->setText(title);
    subtitle_->setText(subtitle);
    // Hides a subtitle that would only repeat the title, ignoring case and outer white space:
    // "Radio KOV" over " radio kov" shows one line. The text is set regardless, so subtitleText()
    // still returns it.
    subtitle_->setVisible(trimWhiteSpace(subtitle).toLower() != trimWhiteSpace(title).toLower());

    like_->setVisible(playing.hasTrack());
    // A track without a key keeps its button visible but disabled.
    like_->setEnabled(model_.currentTrackKey().has_value());
    const bool liked = model_.isCurrentTrackLiked();
    // The member is typed as the base class, but the constructor always puts a LikeButton there,
    // so the cast holds.
    static_cast<LikeButton*>(like_)->showLiked(liked);
    if (texts != nullptr) {
        like_->setToolTip(liked ? texts->unlikeSongTooltip() : texts->likeSongTooltip());
        like_->setAccessibleName(like_->toolTip());
    }

    fromStart_->setVisible(playing.hasTrack() &&
                           model_.audible().secondsToTrackStart().has_value());
    if (texts != nullptr) {
        fromStart_->setText(texts->fromTrackStart());
        fromStart_->setAccessibleName(texts->fromTrackStart());
        // layoutChildren() only moves this button and reads its width, so a new caption, for
        // example after a language change, must be given its size here.
        fromStart_->resize(fromStart_->sizeHint());
    }

    // A cover that does not belong to the current track is withheld; the artwork then gets no URL
    // instead of a wrong picture.
    shownCover_ = model_.coverMatchesTrack() ? model_.coverArtUrl() : std::nullopt;
    // Must come before record_ and cover_ are used below, since it may replace them. The flag is
    // passed by value before the call sets it, which is why the first build is not animated.
    showArtwork(model_.showVinyl(), artworkBuilt_);
    const PlaybackStatus status = model_.status();
    if (record_ != nullptr) {
        // Buffering keeps the record turning, so a short stall does not stop it; every other
        // status does.
        record_->setSpinning(status == PlaybackStatus::playing ||
                             status == PlaybackStatus::buffering);
        record_->setCoverUrl(shownCover_);
    }
    if (cover_ != nullptr) {
        cover_->setCoverUrl(shownCover_);
    }
    // The compact height depends on the texts and visible buttons, so the parent's layout must ask
    // again. The wide size hint is fixed.
    if (compact_) {
        updateGeometry();
    }
    layoutChildren();
}

void NowPlayingPanel::showArtwork(bool vinyl, bool animate) {
    if (artworkBuilt_ && vinyl == showVinyl_) {
        return;
    }
    artworkBuilt_ = true;
    showVinyl_ = vinyl;
    // A fade in progress ends at once; its arriving artwork now leaves.
    if (fade_->state() == QAbstractAnimation::Running) {
        // Stopping midway does not emit finished(), so finishFade() has to be called by hand.
        fade_->stop();
        finishFade();
    }
    QWidget* old = record_ != nullptr ? static_cast<QWidget*>(record_) : cover_;
    record_ = nullptr;
    cover_ = nullptr;
    QWidget* arriving = nullptr;
    if (vinyl) {
        record_ = new VinylRecord(images_, artwork_);
        arriving = record_;
    } else {
        cover_ = new NowPlayingCoverView(images_, artwork_);
        arriving = cover_;
    }
    // Lets clicks fall through to artwork_, which holds the click handler.
    arriving->setAttribute(Qt::WA_TransparentForMouseEvents);
    arriving->setGeometry(artwork_->rect());
    if (!animate || old == nullptr) {
        delete old;
        arriving->show();
        return;
    }
    leaving_ = old;
    // A graphics effect can serve only one widget, so each side gets its own. The arriving one is
    // set to 0 before show(), otherwise it could flash at full opacity.
    auto* leavingEffect = new QGraphicsOpacityEffect(leaving_);
    leavingEffect->setOpacity(1);
    leaving_->setGraphicsEffect(leavingEffect);
    auto* arrivingEffect = new QGraphicsOpacityEffect(arriving);
    arrivingEffect->setOpacity(0);
    arriving->setGraphicsEffect(arrivingEffect);
    arriving->show();
    fade_->start();
}

// Runs at the natural end of a fade and when showArtwork() cuts one short. In the second case
// record_ or cover_ still names the artwork that was arriving, which then becomes the one to
// leave.
void NowPlayingPanel::finishFade() {
    // The record leaving releases its animation with it.
    delete leaving_;
    leaving_ = nullptr;
    QWidget* shown = record_ != nullptr ? static_cast<QWidget*>(record_) : cover_;
    if (shown != nullptr) {
        // Without the effect the record's frames are drawn directly, not through an offscreen.
        shown->setGraphicsEffect(nullptr);
    }
}

// The like button takes its width and a gap of 10 from the title. With a width of 300 and a button
// 40 wide the title wraps at 250; a title 60 high over a row of 26 gives 60 + 6 + 26 = 92.
int NowPlayingPanel::textBlockHeight(int width) const {
    const bool like = !like_->isHidden();
    const int titleWidth = like ? width - 10 - like_->width() : width;
    int height = title_->heightFor(titleWidth);
    if (like) {
        height = std::max(height, like_->height());
    }
    if (const int row = subtitleRowHeight(width); row > 0) {
        height += 6 + row;
    }
    return height;
}

// Zero means that there is no row at all, and callers then drop the gap of 6 above it as well.
int NowPlayingPanel::subtitleRowHeight(int width) const {
    const bool fromStart = !fromStart_->isHidden();
    const int subtitleWidth = fromStart ? width - 10 - fromStart_->width() : width;
    const int subtitle = subtitle_->isHidden() ? 0 : subtitle_->heightFor(subtitleWidth);
    return fromStart ? std::max(subtitle, fromStart_->height()) : subtitle;
}

bool NowPlayingPanel::hasHeightForWidth() const {
    return compact_;
}

int NowPlayingPanel::heightForWidth(int width) const {
    if (!compact_) {
        return QWidget::heightForWidth(width);
    }
    // The artwork is square and stops growing at its maximum, while the text uses the full width:
    // at 700 this is 560 + 14 + the text height for 700.
    return std::min(width, maxCompactArtwork) + artworkGap + textBlockHeight(width);
}

QSize NowPlayingPanel::sizeHint() const {
    if (compact_) {
        return {maxCompactArtwork, heightForWidth(maxCompactArtwork)};
    }
    return {640, 640};
}

QSize NowPlayingPanel::minimumSizeHint() const {
    return compact_ ? QSize(120, heightForWidth(120)) : QSize(200, 200);
}

void NowPlayingPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

void NowPlayingPanel::changeEvent(QEvent* event) {
    // The localization is looked up through this widget, so a new parent can change what is found.
    if (event->type() == QEvent::ParentChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}

void NowPlayingPanel::layoutChildren() {
    const int w = width();
    const int textHeight = textBlockHeight(w);
    QRect art;
    if (compact_) {
        const int side = std::min(w, maxCompactArtwork);
        art = QRect(0, 0, side, side);
    } else {
        // The wide artwork gets what the text leaves: 500 high with 92 of text makes 500 - 92 - 14
        // = 394. In a very low panel it shrinks to zero, not below.
        art = QRect(0, 0, w, std::max(0, height() - textHeight - artworkGap));
    }
    artwork_->setGeometry(art);
    // QRect::bottom() is the last row inside, hence the + 1: a side of 300 puts the title at 299 +
    // 1 + 14 = 314. In the wide form the text is anchored to the panel's bottom edge instead.
    int y = compact_ ? art.bottom() + 1 + artworkGap : height() - textHeight;
    const bool like = !like_->isHidden();
    const int titleWidth = like ? w - 10 - like_->width() : w;
    const int titleHeight = title_->heightFor(titleWidth);
    title_->setGeometry(0, y, std::max(0, titleWidth), titleHeight);
    if (like) {
        like_->move(w - like_->width(), y);
    }
    y += like ? std::max(titleHeight, like_->height()) : titleHeight;
    const int row = subtitleRowHeight(w);
    if (row == 0) {
        return;
    }
    y += 6;
    const bool fromStart = !fromStart_->isHidden();
    const int subtitleWidth = fromStart ? w - 10 - fromStart_->width() : w;
    if (!subtitle_->isHidden()) {
        subtitle_->setGeometry(0, y, std::max(0, subtitleWidth),
                               subtitle_->heightFor(subtitleWidth));
    }
    if (fromStart) {
        // Centres the button in the row, which is never lower than the button, so the offset
        // cannot be negative: a row of 30 moves a button of 26 down by 2.
        fromStart_->move(w - fromStart_->width(), y + (row - fromStart_->height()) / 2);
    }
}
