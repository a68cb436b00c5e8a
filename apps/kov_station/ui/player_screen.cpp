/*
 * Holds the title bar over a body with a single content widget. Start-up, resizing and the
 * settings toggle all go through chooseBody(), which picks the layout and replaces the content
 * only when the kind changes. The image loader belongs to the screen, not to the players, so it
 * outlives each swap between wide and compact.
 */
#include "ui/player_screen.h"

#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "async/start_detached.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "ui/clear_history_dialog.h"
#include "ui/compact_player.h"
#include "ui/cover_image_loader.h"
#include "ui/radio_title_bar.h"
#include "ui/settings_panel.h"
#include "ui/ui_colors.h"
#include "ui/wide_player.h"

PlayerScreen::PlayerScreen(PlayerModel& model, DesktopSettings& desktop, LinkOpener& links,
                           QWidget* parent)
    : QWidget(parent),
      model_(model),
      desktop_(desktop),
      links_(links),
      images_(new CoverImageLoader(this)),
      titleBar_(new RadioTitleBar(model, this)),
      body_(new QWidget(this)),
      bodyLayout_(new QVBoxLayout(body_)) {
    setObjectName(QStringLiteral("PlayerScreen"));
    // Qt does not clear the background first. paintEvent() fills only the body, so the strip above
    // it is left to the title bar.
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleBar_);
    column->addWidget(body_, 1);
    connect(titleBar_, &RadioTitleBar::settingsToggled, this, &PlayerScreen::toggleSettings);
    chooseBody();
}

PlayerScreen::~PlayerScreen() = default;

// Like the two getters below, returns nullptr while another kind of content is shown.
CompactPlayer* PlayerScreen::compactPlayer() const {
    return qobject_cast<CompactPlayer*>(content_.data());
}

WidePlayer* PlayerScreen::widePlayer() const {
    return qobject_cast<WidePlayer*>(content_.data());
}

SettingsPanel* PlayerScreen::settingsPanel() const {
    return qobject_cast<SettingsPanel*>(content_.data());
}

QCoro::Task<> PlayerScreen::confirmClearHistory() {
    const AppLocalizations* texts = AppLocalizations::of(this);
    if (texts == nullptr) {
        co_return;
    }
    // The screen may be destroyed while the dialog is open; the guarded pointer is tested before
    // model_ is touched. A dismissed dialog without an answer clears nothing, just like a refusal.
    QPointer<PlayerScreen> self(this);
    const std::optional<bool> answer = co_await ClearHistoryDialog::ask(this, *texts);
    if (self && answer == true) {
        co_await model_.clearHistory();
    }
}

void PlayerScreen::toggleSettings() {
    settingsOpen_ = !settingsOpen_;
    titleBar_->setSettingsOpen(settingsOpen_);
    chooseBody();
}

void PlayerScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    chooseBody();
}

void PlayerScreen::chooseBody() {
    // The body spans the screen's width; the margins come off inside it.
    const int bodyWidth = width();
    const BodyLayout wanted = settingsOpen_               ? BodyLayout::settings
                              : usesWideLayout(bodyWidth) ? BodyLayout::wide
                                                          : BodyLayout::compact;
    // The null test is needed for the first call, because layout_ already starts as wide. Later, a
    // resize from 800 to 750 keeps the widget and its state, while one from 720 to 719 replaces
    // it.
    if (wanted != layout_ || content_.isNull()) {
        if (content_) {
            bodyLayout_->removeWidget(content_);
            // Deleted at once, not deferred, so chooseBody() must not be reached from a handler of
            // the content widget itself.
            delete content_.data();
        }
        layout_ = wanted;
        switch (wanted) {
            case BodyLayout::settings:
                bodyLayout_->setContentsMargins(28, 24, 28, 28);
                content_ = new SettingsPanel(model_, desktop_, body_);
                connect(settingsPanel(), &SettingsPanel::clearHistoryRequested, this,
                        [this] { startDetached(confirmClearHistory()); });
                break;
            case BodyLayout::wide:
                bodyLayout_->setContentsMargins(28, 16, 28, 28);
                content_ = new WidePlayer(model_, *images_, links_, body_);
                break;
            case BodyLayout::compact:
                bodyLayout_->setContentsMargins(28, 16, 28, 28);
                content_ = new CompactPlayer(model_, *images_, links_, body_);
                break;
        }
        bodyLayout_->addWidget(content_);
        content_->show();
    }
    // Runs on every pass, so a compact player that was kept is refreshed on each resize too.
    if (CompactPlayer* compact = compactPlayer()) {
        compact->refresh();
    }
}

void PlayerScreen::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect body = body_->geometry();
    QLinearGradient gradient(body.topLeft(), body.bottomLeft());
    gradient.setColorAt(0, UiColors::bodyTop);
    gradient.setColorAt(1, UiColors::bodyBottom);
    painter.fillRect(body, gradient);
}
