#include "app/kov_station_app.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "async/start_detached.h"
#include "desktop/desktop_link_opener.h"
#include "desktop/desktop_shell_controller.h"
#include "desktop/native_channel.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "ui/app_theme.h"
#include "ui/player_screen.h"
#include "ui/radio_title_bar.h"

KovStationApp::KovStationApp(PlayerModel::Parts parts, QWidget* parent,
                             SystemLanguages systemLanguages, NativeChannel* channel)
    : QWidget(parent),
      systemLanguages_(systemLanguages ? std::move(systemLanguages)
                                       : [] { return QLocale::system().uiLanguages(); }),
      model_(std::make_unique<PlayerModel>(std::move(parts))) {
    setObjectName(QStringLiteral("KovStationApp"));
    setPalette(AppTheme::palette());
    setAutoFillBackground(false);
    // Connected before any screen connects, so the texts are new when the screens redraw.
    connect(&model_->settings(), &ListenerSettings::languageModeChanged, this,
            &KovStationApp::rebuild);
    rebuild();

    // The desktop features are created and wired here, so the screens never reach them.
    desktopShell_ = new DesktopShellController(
        *model_, this, DesktopShellController::Options{.mainWindow = [this] { return window(); }});
    desktopShell_->updateLocalization(localizations_.get());
    links_ = new DesktopLinkOpener(this);
    screen_ = new PlayerScreen(*model_, *desktopShell_, *links_, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(screen_);

    const RadioTitleBar* bar = screen_->titleBar();
    connect(bar, &RadioTitleBar::dragRequested, desktopShell_,
            &DesktopShellController::startDragging);
    connect(bar, &RadioTitleBar::minimizeRequested, desktopShell_,
            &DesktopShellController::minimizeOrHide);
    connect(bar, &RadioTitleBar::maximizeRequested, desktopShell_,
            &DesktopShellController::toggleMaximize);
    connect(bar, &RadioTitleBar::quitRequested, desktopShell_, &DesktopShellController::quit);

    // The host's play/pause key arrives here; any other method is answered and ignored.
    channel_ = channel;
    if (channel_) {
        channel_->setMethodCallHandler([this](QString method, QVariant) -> QCoro::Task<QVariant> {
            return answerChannel(std::move(method));
        });
    }
    // The shell styles and shows the window once the screen's first frame is ready.
    QTimer::singleShot(0, this, [this] { startDetached(desktopShell_->init()); });
}

QCoro::Task<QVariant> KovStationApp::answerChannel(QString method) {
    if (method == QLatin1String("togglePlayback")) {
        co_await model_->togglePlayback();
    }
    co_return QVariant();
}

KovStationApp::~KovStationApp() {
    if (channel_) {
        channel_->setMethodCallHandler({});
    }
    // The screens and the desktop read the model to the end, so they go first; then the model
    // is disposed.
    delete screen_;
    screen_ = nullptr;
    desktopShell_->dispose();
    delete std::exchange(desktopShell_, nullptr);
    model_->dispose();
    if (toolkitTranslatorInstalled_) {
        QCoreApplication::removeTranslator(&toolkitTranslator_);
    }
}

void KovStationApp::rebuild() {
    const AppLocalizationsDelegate delegate;
    const QLocale wanted = AppLocalizationsDelegate::resolveLocale(
        languageModeName(model_->languageMode()), systemLanguages_());
    if (localizations_ == nullptr || wanted.language() != locale_.language()) {
        locale_ = wanted;
        localizations_ = delegate.load(wanted);
        setLocale(locale_);
        installToolkitTranslations();
        if (desktopShell_ != nullptr) {
            desktopShell_->updateLocalization(localizations_.get());
        }
        Q_EMIT localizationsChanged();
    }
    if (QWidget* top = window(); top != nullptr && top != this) {
        top->setWindowTitle(localizations_->appTitle());
    }
    setWindowTitle(localizations_->appTitle());
}

void KovStationApp::installToolkitTranslations() {
    if (toolkitTranslatorInstalled_) {
        QCoreApplication::removeTranslator(&toolkitTranslator_);
        toolkitTranslatorInstalled_ = false;
    }
    if (locale_.language() == QLocale::English) {
        return;
    }
    // Qt's own texts (standard buttons, context menus of text fields) in the same language.
    if (toolkitTranslator_.load(locale_, QStringLiteral("qtbase"), QStringLiteral("_"),
                                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        toolkitTranslatorInstalled_ = QCoreApplication::installTranslator(&toolkitTranslator_);
    } else {
        qWarning().noquote()
            << QStringLiteral("[l10n] no Qt translations for %1").arg(locale_.name());
    }
}
