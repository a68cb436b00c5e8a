/*
 * Stacks a search field, a header with a loading mark and the history list, and fills them from
 * the player model. Typing sends the query to the model; the panel itself changes when the model's
 * history or the language mode signals, and both lead to refresh(). refresh() reads everything
 * anew, so it can be called at any time. The texts are looked up from the widget's place in the
 * window, so a panel without them yet updates just its spinner.
 */
#include "ui/controls_panel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "async/start_detached.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "ui/app_theme.h"
#include "ui/history_list.h"
#include "ui/history_search_field.h"
#include "ui/ui_colors.h"

namespace {

const QColor headerColor{0xBE, 0xBE, 0xBE};

/// An endless circular progress mark: an arc that turns while it grows and shrinks. It only
/// animates while shown.
class LoadingSpinner final : public QWidget {
public:
    explicit LoadingSpinner(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedSize(14, 14);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        turn_.setStartValue(0.0);
        turn_.setEndValue(1.0);
        turn_.setDuration(1400);
        // -1 repeats the turn without end; hideEvent() is what stops it, so a hidden spinner
        // causes no timer work.
        turn_.setLoopCount(-1);
        QObject::connect(&turn_, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& value) {
                             phase_ = value.toDouble();
                             update();
                         });
    }

protected:
    void showEvent(QShowEvent*) override { turn_.start(); }
    void hideEvent(QHideEvent*) override { turn_.stop(); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(UiColors::accent, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        // The arc grows during the first half of a turn and shrinks during the second.
        const double growth = phase_ < 0.5 ? phase_ * 2 : (1 - phase_) * 2;
        // The arc spans 50 degrees at the ends of a turn and 270 in the middle.
        const double sweep = 50 + 220 * growth;
        // In the first half the trailing end turns steadily while the leading end runs ahead. In
        // the second half the extra term lets the trailing end catch up while the leading end
        // keeps the steady pace. At phase 0.75 growth is 0.5, so the sweep is 160 and the start is
        // -540 - 110 = -650.
        const double start = -phase_ * 720 + (phase_ < 0.5 ? 0 : -(220 * (1 - growth)));
        // Inset by half the 2 px pen, so the stroke stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        // drawArc() takes sixteenths of a degree, and negative angles run clockwise.
        painter.drawArc(box, static_cast<int>(start * 16), static_cast<int>(-sweep * 16));
    }

private:
    QVariantAnimation turn_;
    double phase_ = 0;
};

}  // namespace

ControlsPanel::ControlsPanel(PlayerModel& model, CoverImageLoader& images, LinkOpener& links,
                             bool expanded, QWidget* parent)
    : QWidget(parent),
      model_(model),
      expanded_(expanded),
      searchField_(new HistorySearchField(this)),
      header_(new QLabel(this)),
      spinner_(new LoadingSpinner(this)),
      list_(new HistoryList(images, links, !expanded, this)) {
    AppTheme::loadAssets();
    header_->setTextFormat(Qt::PlainText);
    QFont font = header_->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    header_->setFont(font);
    QPalette colors = header_->palette();
    colors.setColor(QPalette::WindowText, headerColor);
    header_->setPalette(colors);
    spinner_->hide();

    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(header_, 1);
    headerRow->addWidget(spinner_, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(searchField_);
    column->addSpacing(14);
    column->addLayout(headerRow);
    column->addSpacing(12);
    // When expanded, the list takes all the height left over. Otherwise it gets no stretch, and
    // the page around the panel does the scrolling, as in CompactPlayer.
    if (expanded_) {
        column->addWidget(list_, 1);
    } else {
        column->addWidget(list_);
        column->addStretch(0);
    }

    // The query runs as a detached task, so typing does not wait for it; the list is updated by a
    // later historyChanged.
    connect(searchField_, &HistorySearchField::changed, this,
            [this](const QString& text) { startDetached(model_.setHistorySearchQuery(text)); });
    connect(&model_.history(), &HistoryFeed::historyChanged, this, &ControlsPanel::refresh);
    connect(&model_.settings(), &ListenerSettings::languageModeChanged, this,
            &ControlsPanel::refresh);
    refresh();
}

QString ControlsPanel::headerText() const {
    return header_->text();
}

bool ControlsPanel::isSpinnerVisible() const {
    // isVisibleTo() ignores whether the panel itself is on screen, so the answer holds for a panel
    // not yet shown.
    return spinner_->isVisibleTo(this);
}

void ControlsPanel::refresh() {
    // Set before the texts are looked up, because the loading state needs none.
    spinner_->setVisible(model_.isHistoryLoading());
    const AppLocalizations* texts = AppLocalizations::of(this);
    // No texts are reachable yet: hint, header and list keep their state until a later refresh.
    if (texts == nullptr) {
        return;
    }
    searchField_->setHint(texts->searchHistoryHint());
    header_->setText(model_.historyQueryMode() == HistoryQueryMode::text
                         ? texts->searchResultsHeader()
                         : texts->recentlyPlayedHeader());
    const std::optional<qsizetype>& target = model_.historyTargetIndex();
    list_->setState(model_.historyEntries(), model_.historySearchQuery(), *texts,
                    target ? std::optional<qint64>(*target) : std::nullopt);
}

void ControlsPanel::changeEvent(QEvent* event) {
    // A new parent can bring the texts within reach. The event goes to the reparented widget
    // alone, not to its children, so an owner that moves an ancestor has to call refresh() itself,
    // as CompactPlayer does after setWidget().
    if (event->type() == QEvent::ParentChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}
