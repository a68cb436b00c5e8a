#include "app/kov_station_app.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QVBoxLayout>

#include "app/app_theme.h"
#include "l10n/app_localizations.h"
#include "l10n/app_localizations_delegate.h"
#include "ui/player_screen.h"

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

    screen_ = new PlayerScreen(*model_, channel, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(screen_);
}

KovStationApp::~KovStationApp() {
    // The screens read the model to the end, so they go first; then the model is disposed.
    delete screen_;
    screen_ = nullptr;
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
