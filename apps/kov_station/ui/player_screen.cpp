#include "ui/player_screen.h"

#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "async/start_detached.h"
#include "desktop/desktop_shell_controller.h"
#include "desktop/native_channel.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "ui/clear_history_dialog.h"
#include "ui/compact_player.h"
#include "ui/cover_image_loader.h"
#include "ui/radio_title_bar.h"
#include "ui/settings_panel.h"
#include "ui/ui_colors.h"
#include "ui/wide_player.h"

PlayerScreen::PlayerScreen(PlayerModel& model, NativeChannel* channel, QWidget* parent)
    : QWidget(parent),
      model_(model),
      desktopShell_(new DesktopShellController(
          model, this, DesktopShellController::Options{.mainWindow = [this] { return window(); }})),
      images_(new CoverImageLoader(this)),
      titleBar_(new RadioTitleBar(model, *desktopShell_, this)),
      body_(new QWidget(this)),
      bodyLayout_(new QVBoxLayout(body_)) {
    setObjectName(QStringLiteral("PlayerScreen"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(titleBar_);
    column->addWidget(body_, 1);
    connect(titleBar_, &RadioTitleBar::settingsToggled, this, &PlayerScreen::toggleSettings);
    chooseBody();

    // The host's play/pause key arrives here; any other method is answered and ignored.
    channel_ = channel;
    if (channel_) {
        channel_->setMethodCallHandler([this](QString method, QVariant) -> QCoro::Task<QVariant> {
            return answerChannel(std::move(method));
        });
    }
    followLocalization();
    connect(&model_.settings(), &ListenerSettings::languageModeChanged, this,
            &PlayerScreen::followLocalization);
    // The shell styles and shows the window once the screen's first frame is ready.
    QTimer::singleShot(0, this, [this] { startDetached(desktopShell_->init()); });
}

PlayerScreen::~PlayerScreen() {
    if (channel_) {
        channel_->setMethodCallHandler({});
    }
    desktopShell_->dispose();
}

QCoro::Task<QVariant> PlayerScreen::answerChannel(QString method) {
    if (method == QLatin1String("togglePlayback")) {
        co_await model_.togglePlayback();
    }
    co_return QVariant();
}

void PlayerScreen::followLocalization() {
    const AppLocalizations* texts = AppLocalizations::of(this);
    if (texts != shellLocalizations_) {
        shellLocalizations_ = texts;
        desktopShell_->updateLocalization(texts);
    }
}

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
    if (wanted != layout_ || content_.isNull()) {
        if (content_) {
            bodyLayout_->removeWidget(content_);
            delete content_.data();
        }
        layout_ = wanted;
        switch (wanted) {
            case BodyLayout::settings:
                bodyLayout_->setContentsMargins(28, 24, 28, 28);
                content_ = new SettingsPanel(model_, *desktopShell_, body_);
                connect(settingsPanel(), &SettingsPanel::clearHistoryRequested, this,
                        [this] { startDetached(confirmClearHistory()); });
                break;
            case BodyLayout::wide:
                bodyLayout_->setContentsMargins(28, 16, 28, 28);
                content_ = new WidePlayer(model_, *images_, body_);
                break;
            case BodyLayout::compact:
                bodyLayout_->setContentsMargins(28, 16, 28, 28);
                content_ = new CompactPlayer(model_, *images_, body_);
                break;
        }
        bodyLayout_->addWidget(content_);
        content_->show();
    }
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
