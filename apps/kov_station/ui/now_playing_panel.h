#pragma once

#include <QUrl>
#include <QWidget>
#include <optional>

class ClampedText;
class CoverImageLoader;
class LinkOpener;
class NowPlayingArtworkArea;
class NowPlayingCoverView;
class PillButton;
class PlayerModel;
class QAbstractButton;
class QVariantAnimation;
class VinylRecord;

/// What plays: the artwork (the spinning record or the flat cover), the title, the artist or the
/// station's slogan, and the like button. Reads the model on every notification; a click on the
/// artwork asks the owner to flip the record/cover choice; a right click on the title opens the
/// track's menu (copy, search), whose web search goes through `links`.
class NowPlayingPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxCompactArtwork = 560;
    static constexpr int artworkGap = 14;
    static constexpr int fadeMs = 240;

    NowPlayingPanel(PlayerModel& model, CoverImageLoader& images, LinkOpener& links, bool compact,
                    QWidget* parent = nullptr);
    ~NowPlayingPanel() override;

    /// Reads the model and the localization again.
    void refresh();

    bool isCompact() const { return compact_; }
    QString titleText() const;
    QString subtitleText() const;
    bool showsSubtitle() const;
    bool showsLikeButton() const;
    QAbstractButton* likeButton() const;
    /// The title's widget; a right click on it opens the track's menu.
    QWidget* titleWidget() const;
    /// "From the start": shown while the start of the track heard is held for rewinding.
    QAbstractButton* trackStartButton() const;
    bool showsTrackStartButton() const;
    bool showsVinyl() const { return showVinyl_; }
    /// The record on screen; nullptr while the cover is shown.
    VinylRecord* vinylRecord() const { return record_; }
    /// The cover URL handed to the artwork.
    std::optional<QUrl> shownCoverUrl() const { return shownCover_; }
    /// The clickable artwork area.
    QWidget* artworkArea() const;
    /// A cross-fade between record and cover is running.
    bool isFading() const;

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void toggleVinylRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int textBlockHeight(int width) const;
    /// The subtitle's row: the subtitle and "from the start", either or both.
    int subtitleRowHeight(int width) const;
    void layoutChildren();
    void showArtwork(bool vinyl, bool animate);
    void finishFade();

    PlayerModel& model_;
    CoverImageLoader& images_;
    LinkOpener& links_;
    bool compact_;
    bool showVinyl_ = false;
    bool artworkBuilt_ = false;
    std::optional<QUrl> shownCover_;
    NowPlayingArtworkArea* artwork_;
    ClampedText* title_;
    ClampedText* subtitle_;
    QAbstractButton* like_;
    PillButton* fromStart_;
    VinylRecord* record_ = nullptr;
    NowPlayingCoverView* cover_ = nullptr;
    /// The artwork fading out.
    QWidget* leaving_ = nullptr;
    QVariantAnimation* fade_;
};
