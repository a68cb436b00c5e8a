#pragma once

#include <qcoro/qcorotask.h>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

#include "l10n/localization_scope.h"
#include "player/player_model.h"

class DesktopLinkOpener;
class DesktopShellController;
class NativeChannel;
class PlayerScreen;

/// The root of the user interface: creates the one PlayerModel, shows the PlayerScreen for it
/// in the dark theme, and chooses the language from the model's language mode, else from the
/// system's preferred languages. A change of the language mode rebuilds the frame: a new
/// language takes effect at once, Qt's own dialogs included.
class KovStationApp final : public QWidget, public LocalizationScope {
    Q_OBJECT
public:
    using SystemLanguages = std::function<QStringList()>;

    /// `channel`: the host's native channel, answered by the screen; none in tests of the UI.
    explicit KovStationApp(PlayerModel::Parts parts, QWidget* parent = nullptr,
                           SystemLanguages systemLanguages = {}, NativeChannel* channel = nullptr);
    ~KovStationApp() override;

    const AppLocalizations* localizations() const override { return localizations_.get(); }
    PlayerModel& model() const { return *model_; }
    PlayerScreen& screen() const { return *screen_; }
    /// The tray, the window's behaviour and the desktop settings.
    DesktopShellController& desktopShell() const { return *desktopShell_; }
    /// The language in force: English or Polish.
    const QLocale& locale() const { return locale_; }

Q_SIGNALS:
    /// The texts were replaced by those of another language.
    void localizationsChanged();

private:
    void rebuild();
    void installToolkitTranslations();
    QCoro::Task<QVariant> answerChannel(QString method);

    SystemLanguages systemLanguages_;
    std::unique_ptr<PlayerModel> model_;
    std::unique_ptr<const AppLocalizations> localizations_;
    QLocale locale_;
    QTranslator toolkitTranslator_;
    bool toolkitTranslatorInstalled_ = false;
    DesktopShellController* desktopShell_ = nullptr;
    DesktopLinkOpener* links_ = nullptr;
    PlayerScreen* screen_ = nullptr;
    QPointer<NativeChannel> channel_;
};
