#include "ui/now_playing_panel.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/app_theme.h"
#include "async/start_detached.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "ui/cover_image_loader.h"
#include "ui/now_playing_fallback_logo.h"
#include "ui/ui_colors.h"
#include "ui/vinyl_record.h"

namespace now_playing_detail {

/// Plain text in at most `maxLines` lines, the last one cut with an ellipsis. Remote text is
/// drawn as it is, never interpreted as markup.
class ClampedText final : public QWidget {
public:
    ClampedText(int pixelSize, QFont::Weight weight, double lineHeight, int maxLines, QColor color,
                QWidget* parent)
        : QWidget(parent), maxLines_(maxLines), color_(std::move(color)) {
        font_ = font();
        font_.setPixelSize(pixelSize);
        font_.setWeight(weight);
        lineHeight_ = lineHeight > 0 ? std::ceil(lineHeight * pixelSize)
                                     : std::ceil(QFontMetricsF(font_).height());
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    const QString& text() const { return text_; }
    void setText(const QString& text) {
        if (text_ != text) {
            text_ = text;
            update();
        }
    }

    int heightFor(int width) const { return static_cast<int>(lines(width).size() * lineHeight_); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(font_);
        painter.setPen(color_);
        const QFontMetricsF metrics(font_);
        const double baselineShift = (lineHeight_ - metrics.height()) / 2 + metrics.ascent();
        const QList<std::pair<int, int>> shown = lines(width());
        for (qsizetype i = 0; i < shown.size(); ++i) {
            QString line = text_.mid(shown[i].first, shown[i].second);
            const bool last = i + 1 == shown.size();
            if (last && shown[i].first + shown[i].second < text_.size()) {
                line = metrics.elidedText(text_.mid(shown[i].first).simplified(), Qt::ElideRight,
                                          width());
            }
            painter.drawText(QPointF(0, i * lineHeight_ + baselineShift), line.trimmed());
        }
    }

private:
    /// Start and length of each line shown, at most maxLines_.
    QList<std::pair<int, int>> lines(int width) const {
        QList<std::pair<int, int>> result;
        if (text_.isEmpty() || width <= 0) {
            return result;
        }
        QTextLayout layout(text_, font_);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        while (result.size() < maxLines_) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(width);
            result.append({line.textStart(), line.textLength()});
        }
        layout.endLayout();
        return result;
    }

    QString text_;
    QFont font_;
    double lineHeight_ = 0;
    int maxLines_;
    QColor color_;
};

/// The heart next to the title: filled red when the track is liked, outlined grey when not.
class LikeButton final : public QAbstractButton {
public:
    explicit LikeButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(34, 34);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }

    /// Shows `liked`; a press does not flip it by itself, the model's answer does.
    void showLiked(bool liked) { setChecked(liked); }

protected:
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        const double s = 11;  // half the heart's width
        QPainterPath heart;
        heart.moveTo(c.x(), c.y() + 0.85 * s);
        heart.cubicTo(c.x() - 1.25 * s, c.y() - 0.05 * s, c.x() - 1.05 * s, c.y() - 1.15 * s,
                      c.x() - 0.5 * s, c.y() - 0.9 * s);
        heart.cubicTo(c.x() - 0.2 * s, c.y() - 0.8 * s, c.x(), c.y() - 0.55 * s, c.x(),
                      c.y() - 0.45 * s);
        heart.cubicTo(c.x(), c.y() - 0.55 * s, c.x() + 0.2 * s, c.y() - 0.8 * s, c.x() + 0.5 * s,
                      c.y() - 0.9 * s);
        heart.cubicTo(c.x() + 1.05 * s, c.y() - 1.15 * s, c.x() + 1.25 * s, c.y() - 0.05 * s, c.x(),
                      c.y() + 0.85 * s);
        heart.closeSubpath();
        QColor tint = isChecked() ? UiColors::danger : QColor(0xBE, 0xBE, 0xBE);
        if (!isEnabled()) {
            tint.setAlphaF(0.4f);
        } else if (isDown()) {
            tint = tint.darker(120);
        } else if (underMouse()) {
            tint = tint.lighter(115);
        }
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
        } else {
            QPen pen(tint, 2);
            pen.setJoinStyle(Qt::RoundJoin);
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawPath(heart);
    }
};

/// The flat cover: the largest square that fits, rounded, with the image or the station logo.
class CoverView final : public QWidget {
public:
    CoverView(CoverImageLoader& images, QWidget* parent) : QWidget(parent), images_(images) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QObject::connect(&images_, &CoverImageLoader::finished, this, [this](const QUrl& url) {
            if (url_ == url) {
                scaled_ = {};
                update();
            }
        });
    }

    void setCoverUrl(const std::optional<QUrl>& url) {
        if (url_ == url) {
            return;
        }
        url_ = url;
        scaled_ = {};
        if (url_) {
            images_.request(*url_);
        }
        update();
    }

    QRectF square() const {
        const double side = std::min(width(), height());
        return {QPointF((width() - side) / 2, (height() - side) / 2), QSizeF(side, side)};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF box = square().adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 8, 8);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x14, 0x14, 0x14));
        painter.drawPath(shape);
        painter.save();
        painter.setClipPath(shape);
        const CoverImageLoader::Status status =
            url_ ? images_.status(*url_) : CoverImageLoader::Status::absent;
        if (status == CoverImageLoader::Status::loaded) {
            painter.drawPixmap(box.topLeft(), scaledImage(box.size()));
        } else if (status != CoverImageLoader::Status::loading) {
            NowPlayingFallbackLogo::paint(painter, box);
        }
        painter.restore();
        painter.setPen(QPen(QColor(0x2A, 0x2A, 0x2A), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }

private:
    /// The image cut to the square once per size, so repaints only blit it.
    const QPixmap& scaledImage(const QSizeF& side) {
        const qreal ratio = devicePixelRatioF();
        const QSize pixels = (side * ratio).toSize();
        if (scaled_.size() != pixels) {
            const QImage image = images_.image(*url_);
            scaled_ = QPixmap(pixels);
            scaled_.fill(Qt::transparent);
            QPainter render(&scaled_);
            render.setRenderHint(QPainter::SmoothPixmapTransform);
            render.drawImage(QRectF(QPointF(0, 0), QSizeF(pixels)), image,
                             CoverImageLoader::coverSourceRect(image.size(), QSizeF(pixels)));
            render.end();
            scaled_.setDevicePixelRatio(ratio);
        }
        return scaled_;
    }

    CoverImageLoader& images_;
    std::optional<QUrl> url_;
    QPixmap scaled_;
};

/// Holds the record or the cover and reports clicks: anywhere for the record, on the square
/// for the cover.
class ArtworkArea final : public QWidget {
public:
    explicit ArtworkArea(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }

    std::function<void()> onClick;
    std::function<bool(QPointF)> accepts;

protected:
    void resizeEvent(QResizeEvent*) override {
        for (QObject* child : children()) {
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                widget->setGeometry(rect());
            }
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        pressed_ = event->button() == Qt::LeftButton && hits(event->position());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const bool click = pressed_ && event->button() == Qt::LeftButton && hits(event->position());
        pressed_ = false;
        if (click && onClick) {
            onClick();
        }
    }

private:
    bool hits(QPointF at) const {
        return rect().contains(at.toPoint()) && (!accepts || accepts(at));
    }

    bool pressed_ = false;
};

}  // namespace now_playing_detail

using now_playing_detail::ArtworkArea;
using now_playing_detail::ClampedText;
using now_playing_detail::CoverView;
using now_playing_detail::LikeButton;

namespace {

const QColor subtitleColor(0xBE, 0xBE, 0xBE);

QString stationNameOf(const AppLocalizations* texts) {
    return texts != nullptr ? texts->stationName() : QStringLiteral("Radio KOV");
}

}  // namespace

NowPlayingPanel::NowPlayingPanel(PlayerModel& model, CoverImageLoader& images, bool compact,
                                 QWidget* parent)
    : QWidget(parent),
      model_(model),
      images_(images),
      compact_(compact),
      artwork_(new ArtworkArea(this)),
      title_(new ClampedText(compact ? 24 : 30, QFont::ExtraBold, 1.02, 2, Qt::white, this)),
      subtitle_(new ClampedText(compact ? 17 : 20, QFont::Medium, 0, 1, subtitleColor, this)),
      like_(new LikeButton(this)),
      fade_(new QVariantAnimation(this)) {
    AppTheme::loadAssets();
    if (compact_) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    } else {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    artwork_->onClick = [this] { Q_EMIT toggleVinylRequested(); };
    artwork_->accepts = [this](QPointF at) {
        return cover_ == nullptr || cover_->square().contains(at);
    };
    like_->hide();
    connect(like_, &QAbstractButton::clicked, this,
            [this] { startDetached(model_.toggleCurrentTrackLike()); });

    fade_->setDuration(fadeMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double shown = value.toDouble();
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

    connect(&model_, &PlayerModel::changed, this, &NowPlayingPanel::refresh);
    refresh();
}

NowPlayingPanel::~NowPlayingPanel() = default;

bool NowPlayingPanel::coverMatchesTrack(const PlayerModel& model) {
    // A URL kept from an earlier track must not be shown for this one.
    return model.coverArtUrl().has_value() && model.currentTrackKey().has_value() &&
           *model.currentTrackKey() == PlayerModel::coverTrackKey(model.nowPlaying()) &&
           model.coverResolvedTrackKey() == model.currentTrackKey();
}

QString NowPlayingPanel::titleText() const {
    return title_->text();
}

QString NowPlayingPanel::subtitleText() const {
    return subtitle_->text();
}

bool NowPlayingPanel::showsSubtitle() const {
    return !subtitle_->isHidden();
}

bool NowPlayingPanel::showsLikeButton() const {
    return !like_->isHidden();
}

QAbstractButton* NowPlayingPanel::likeButton() const {
    return like_;
}

QWidget* NowPlayingPanel::artworkArea() const {
    return artwork_;
}

bool NowPlayingPanel::isFading() const {
    return fade_->state() == QAbstractAnimation::Running;
}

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
    subtitle_->setVisible(subtitle.trimmed().toLower() != title.trimmed().toLower());

    like_->setVisible(playing.hasTrack());
    like_->setEnabled(model_.currentTrackKey().has_value());
    const bool liked = model_.isCurrentTrackLiked();
    static_cast<LikeButton*>(like_)->showLiked(liked);
    if (texts != nullptr) {
        like_->setToolTip(liked ? texts->unlikeSongTooltip() : texts->likeSongTooltip());
        like_->setAccessibleName(like_->toolTip());
    }

    shownCover_ = coverMatchesTrack(model_) ? model_.coverArtUrl() : std::nullopt;
    showArtwork(model_.showVinyl(), artworkBuilt_);
    const PlaybackStatus status = model_.status();
    if (record_ != nullptr) {
        record_->setSpinning(status == PlaybackStatus::playing ||
                             status == PlaybackStatus::buffering);
        record_->setCoverUrl(shownCover_);
    }
    if (cover_ != nullptr) {
        cover_->setCoverUrl(shownCover_);
    }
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
        cover_ = new CoverView(images_, artwork_);
        arriving = cover_;
    }
    arriving->setAttribute(Qt::WA_TransparentForMouseEvents);
    arriving->setGeometry(artwork_->rect());
    if (!animate || old == nullptr) {
        delete old;
        arriving->show();
        return;
    }
    leaving_ = old;
    auto* leavingEffect = new QGraphicsOpacityEffect(leaving_);
    leavingEffect->setOpacity(1);
    leaving_->setGraphicsEffect(leavingEffect);
    auto* arrivingEffect = new QGraphicsOpacityEffect(arriving);
    arrivingEffect->setOpacity(0);
    arriving->setGraphicsEffect(arrivingEffect);
    arriving->show();
    fade_->start();
}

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

int NowPlayingPanel::textBlockHeight(int width) const {
    const bool like = !like_->isHidden();
    const int titleWidth = like ? width - 10 - like_->width() : width;
    int height = title_->heightFor(titleWidth);
    if (like) {
        height = std::max(height, like_->height());
    }
    if (!subtitle_->isHidden()) {
        height += 6 + subtitle_->heightFor(width);
    }
    return height;
}

bool NowPlayingPanel::hasHeightForWidth() const {
    return compact_;
}

int NowPlayingPanel::heightForWidth(int width) const {
    if (!compact_) {
        return QWidget::heightForWidth(width);
    }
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
        art = QRect(0, 0, w, std::max(0, height() - textHeight - artworkGap));
    }
    artwork_->setGeometry(art);
    int y = compact_ ? art.bottom() + 1 + artworkGap : height() - textHeight;
    const bool like = !like_->isHidden();
    const int titleWidth = like ? w - 10 - like_->width() : w;
    const int titleHeight = title_->heightFor(titleWidth);
    title_->setGeometry(0, y, std::max(0, titleWidth), titleHeight);
    if (like) {
        like_->move(w - like_->width(), y);
    }
    y += like ? std::max(titleHeight, like_->height()) : titleHeight;
    if (!subtitle_->isHidden()) {
        y += 6;
        subtitle_->setGeometry(0, y, w, subtitle_->heightFor(w));
    }
}
