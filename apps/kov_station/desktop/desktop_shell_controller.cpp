/*
 * Ties the main window and the tray icon to the player. init() reads the stored settings, prepares
 * the window, builds the tray menu and only then listens to the playback and sleep timer signals,
 * which all lead to refreshTrayMenuLabels(). Menu actions go the other way, into the model or the
 * window methods. Without a tray the item pointers stay null and hiding turns into minimizing.
 * Both dispose() and the destructor cut the listeners before they release the tray.
 */
#include "desktop/desktop_shell_controller.h"

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QDebug>
#include <QLocale>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <exception>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "async/start_detached.h"
#include "desktop/window_resize_frame.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "player/preferences.h"
#include "ui/app_theme.h"

namespace {

// The application's name, the same in every language.
const QString kAppTitle = QStringLiteral("KOV Station");
// The settings are stored under these names, so renaming one makes init() miss the saved value and
// use its default.
const QString kMinimizeToTrayKey = QStringLiteral("minimizeToTray");
const QString kTrayOnlyModeKey = QStringLiteral("trayOnlyMode");
// On the 0 to 1 volume scale, so one step moves the menu's percentage by 10.
constexpr double kVolumeStep = 0.1;
// Where the tray menu opens when it opens over the window.
constexpr int kTitleBarHeight = 58;  // the window's own title bar
constexpr int kMenuInset = 8;

/// Tells once whether a window became exposed within a time limit, then deletes itself.
class ExposureWaiter : public QObject {
    Q_OBJECT
public:
    // The window is the parent, so a waiter still pending goes away with it. Without a native
    // handle there is nothing to filter, and only the time limit can end the wait.
    ExposureWaiter(QWidget* window, std::chrono::milliseconds limit) : QObject(window) {
        if (QWindow* handle = window->windowHandle()) {
            handle->installEventFilter(this);
        }
        QTimer::singleShot(limit, this, [this] { finish(false); });
    }

Q_SIGNALS:
    void finished(bool exposed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Expose) {
            auto* handle = qobject_cast<QWindow*>(watched);
            // Expose events also arrive when a window stops being exposed, so the event alone is
            // not enough.
            if (handle != nullptr && handle->isExposed()) {
                // After the window's own handling of this event.
                QTimer::singleShot(0, this, [this] { finish(true); });
            }
        }
        // False lets the event go on to the window, which still has to paint itself.
        return false;
    }

private:
    // The time limit and several expose events can each lead here, and deleteLater() leaves the
    // object alive until the event loop runs again. The first caller decides the answer; later
    // ones return at the flag.
    void finish(bool exposed) {
        if (done_) {
            return;
        }
        done_ = true;
        Q_EMIT finished(exposed);
        deleteLater();
    }

    bool done_ = false;
};

}  // namespace

DesktopShellController::DesktopShellController(PlayerModel& model, QObject* parent)
    : DesktopShellController(model, parent, Options()) {}

DesktopShellController::DesktopShellController(PlayerModel& model, QObject* parent, Options options)
    : DesktopSettings(parent),
      model_(model),
      options_(std::move(options)),
      english_(lookupAppLocalizations(QLocale(QLocale::English))) {}

// The listeners go first, so no model signal can reach the label code while the actions are being
// deleted. After dispose() the list is already empty and the tray gone, so running both does no
// harm.
DesktopShellController::~DesktopShellController() {
    for (const QMetaObject::Connection& listener : std::exchange(labelListeners_, {})) {
        QObject::disconnect(listener);
    }
    releaseTray();
}

// Nothing in the body suspends; the co_return at its end is what makes it a coroutine. The order
// matters: the tray items must exist before the listeners that relabel them.
QCoro::Task<> DesktopShellController::init() {
    preferences_ = model_.preferencesStore();
    if (preferences_ != nullptr) {
        // With no stored value, or no store at all for the lines below to read from, the outcome
        // rests on defaults; here a missing value means minimizing goes to the tray.
        minimizeToTray_ = preferences_->readBool(kMinimizeToTrayKey).value_or(true);
        trayOnlyMode_ = preferences_->readBool(kTrayOnlyModeKey).value_or(false);
    }

    window_ = options_.mainWindow ? options_.mainWindow() : nullptr;
    if (window_ != nullptr) {
        window_->setWindowTitle(kAppTitle);
        // Our own title bar draws the caption and the window keys.
        window_->setWindowFlag(Qt::FramelessWindowHint, true);
        QPalette palette = window_->palette();
        palette.setColor(QPalette::Window, QColor(5, 5, 5));
        window_->setPalette(palette);
        window_->setAutoFillBackground(true);
        // A blurred backdrop behind the window has no portable counterpart here; the opaque
        // background stands in for it.
        window_->setMinimumSize(620, 620);
        // Without the frame the desktop's resize borders are gone too; these stand in.
        if (window_->findChild<WindowResizeFrame*>(QString(), Qt::FindDirectChildrenOnly) ==
            nullptr) {
            // Reached only when no direct child of the window is such a frame already, so it never
            // gets a second one.
            new WindowResizeFrame(window_);
        }
    }

    setupTray();
    const PlaybackController& playback = model_.playback();
    // These are the signals whose values appear in the menu texts. The connections are kept so
    // that dispose() and the destructor can cut exactly these.
    labelListeners_ = {
        connect(&playback, &PlaybackController::statusChanged, this,
                &DesktopShellController::refreshTrayMenuLabels),
        connect(&playback, &PlaybackController::volumeChanged, this,
                &DesktopShellController::refreshTrayMenuLabels),
        connect(&playback, &PlaybackController::mutedChanged, this,
                &DesktopShellController::refreshTrayMenuLabels),
        connect(&model_.sleepTimer(), &SleepTimer::changed, this,
                &DesktopShellController::refreshTrayMenuLabels),
        connect(&model_.sleepTimer(), &SleepTimer::minutesLeftChanged, this,
                &DesktopShellController::refreshTrayMenuLabels),
    };
    applyTrayOnlyMode();
    // Changing a window flag on a widget hides it, so the frameless window has to be shown again,
    // whatever its state was before.
    showWindow();
    Q_EMIT changed();
    co_return;
}

// Returning early leaves the icon, the menu and the items null, which the other methods check for.
// A missing trayAvailable callback counts as no tray.
void DesktopShellController::setupTray() {
    isTrayAvailable_ = options_.trayAvailable && options_.trayAvailable();
    if (!isTrayAvailable_) {
        return;
    }
    AppTheme::loadAssets();
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setToolTip(kAppTitle);
    const QPixmap picture(QStringLiteral(":/icons/tray_icon.png"));
    if (!picture.isNull()) {
        trayImage_ = QIcon(picture);
        trayIcon_->setIcon(*trayImage_);
    }

    playPauseItem_ = addItem([this] { startDetached(model_.togglePlayback()); });
    // An empty function connects nothing: this item only displays the volume level.
    volumeItem_ = addItem({});
    volumeItem_->setEnabled(false);
    volumeUpItem_ = addItem([this] {
        // The clamp keeps a step near the end in range: 0.95 + 0.1 gives 1.0, not 1.05.
        startDetached(model_.setVolume(std::clamp(model_.volume() + kVolumeStep, 0.0, 1.0)));
    });
    volumeDownItem_ = addItem([this] {
        startDetached(model_.setVolume(std::clamp(model_.volume() - kVolumeStep, 0.0, 1.0)));
    });
    muteItem_ = addItem([this] { startDetached(model_.toggleMute()); });
    showItem_ = addItem([this] { showWindow(); });
    hideItem_ = addItem([this] { hideToTray(); });
    quitItem_ = addItem([this] { quit(); });

    // A menu does not own actions added with addAction(QAction*). The items belong to this
    // controller and are deleted in releaseTray().
    trayMenu_ = std::make_unique<QMenu>();
    trayMenu_->addAction(playPauseItem_);
    trayMenu_->addSeparator();
    for (QAction* item : {volumeItem_, volumeUpItem_, volumeDownItem_, muteItem_}) {
        trayMenu_->addAction(item);
    }
    trayMenu_->addSeparator();
    // addMenu() takes no ownership either, so the submenu needs an owner of its own.
    sleepMenu_ = std::make_unique<QMenu>();
    // An action group is exclusive by default, so checking one choice unchecks the others.
    auto* sleepChoices = new QActionGroup(sleepMenu_.get());
    QList<int> sleepMinutes{0};  // off, then the timer's own choices
    sleepMinutes.append(QList<int>(SleepTimer::choices.begin(), SleepTimer::choices.end()));
    for (const int minutes : sleepMinutes) {
        QAction* choice = sleepMenu_->addAction(QString());
        choice->setCheckable(true);
        // refreshTrayMenuLabels() reads this number back to name the choice and to decide whether
        // it is checked; the text stays empty until then.
        choice->setData(minutes);
        sleepChoices->addAction(choice);
        connect(choice, &QAction::triggered, this,
                [this, minutes] { model_.sleepTimer().start(minutes); });
        sleepItems_.append(choice);
    }
    trayMenu_->addMenu(sleepMenu_.get());
    trayMenu_->addSeparator();
    trayMenu_->addAction(showItem_);
    trayMenu_->addAction(hideItem_);
    trayMenu_->addSeparator();
    trayMenu_->addAction(quitItem_);

    trayIcon_->setContextMenu(trayMenu_.get());
    trayIcon_->setVisible(true);
    // A plain left click opens the same menu as the right button.
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Other reasons are ignored. The context click in particular already opens the
                // menu through setContextMenu(), and reacting to it would open it twice.
                if (reason == QSystemTrayIcon::Trigger) {
                    openTrayMenu();
                }
            });
    // The actions were created without texts and get their first ones here.
    refreshTrayMenuLabels();
}

void DesktopShellController::openTrayMenu() {
    if (trayMenu_ == nullptr) {
        return;
    }
    // X11 places a parentless popup at the pointer, over the panel that was clicked.
    if (options_.platformName() == QLatin1String("xcb") || window_ == nullptr) {
        trayMenu_->popup(QCursor::pos());
        return;
    }
    // Wayland gives a popup a place only inside a shown window of its own client, and the
    // panel's click tells the client nothing about where the pointer is: the menu opens over
    // the main window, which is shown first when it was hidden to the tray.
    const bool shown = window_->isVisible() && !window_->isMinimized();
    if (!shown) {
        showWindow();
    }
    QWindow* handle = window_->windowHandle();
    // A window that is already exposed can carry the popup at once. One that was just shown is
    // exposed only later, through the event loop, which is what the waiter below is for.
    if (handle != nullptr && handle->isExposed()) {
        popUpTrayMenuOverWindow();
        return;
    }
    auto* waiter = new ExposureWaiter(window_, options_.trayMenuWait);
    connect(waiter, &ExposureWaiter::finished, this, [this](bool exposed) {
        // The window is checked again because it may have been hidden once more during the wait.
        if (exposed && window_ != nullptr && window_->isVisible()) {
            popUpTrayMenuOverWindow();
        } else {
            qWarning().noquote() << QStringLiteral(
                "[desktop] tray menu not opened: the window was not shown in time");
        }
    });
}

// Called directly or after a wait, so it checks for the menu and the window itself: dispose() may
// have removed the menu in between.
void DesktopShellController::popUpTrayMenuOverWindow() {
    if (trayMenu_ == nullptr || window_ == nullptr) {
        return;
    }
    // A menu that was never shown has no QWindow yet. Creating it now lets the transient parent be
    // set before popup() maps the menu, which is when Wayland needs it.
    trayMenu_->createWinId();
    if (QWindow* menuHandle = trayMenu_->windowHandle()) {
        menuHandle->setTransientParent(window_->windowHandle());
    }
    // At the pointer when it is over the window, else just under the title bar.
    const QRect area = window_->geometry();
    // For a window whose top left corner is at (200, 100), the fallback position is (208, 158).
    const QPoint pointer = QCursor::pos();
    const QPoint at =
        area.contains(pointer) ? pointer : area.topLeft() + QPoint(kMenuInset, kTitleBarHeight);
    trayMenu_->popup(at);
}

QAction* DesktopShellController::addItem(const std::function<void()>& onTriggered) {
    auto* item = new QAction(this);
    if (onTriggered) {
        connect(item, &QAction::triggered, this, onTriggered);
    }
    // The list is what releaseTray() walks to delete the items, so every item has to pass through
    // here.
    menuItems_.append(item);
    return item;
}

// English stands in while no language is set and after a lookup that failed.
const AppLocalizations& DesktopShellController::texts() const {
    return localizations_ != nullptr ? *localizations_ : *english_;
}

// Rebuilds all texts at once whatever signal came, so no listener has to know which label it
// affects. Missing items are skipped, which makes the call harmless without a tray.
void DesktopShellController::refreshTrayMenuLabels() {
    if (disposed_) {
        return;
    }
    const AppLocalizations& t = texts();
    // Half away from zero, as std::round does.
    const int level = static_cast<int>(std::round(model_.volume() * 100));
    const PlaybackStatus status = model_.status();
    const bool active = wantsSound(status);
    const auto label = [](QAction* item, const QString& text) {
        if (item != nullptr) {
            item->setText(text);
        }
    };
    label(playPauseItem_, active ? t.trayPause() : t.trayPlay());
    label(volumeItem_, t.trayVolume(level));
    label(volumeUpItem_, t.trayVolumeUp());
    label(volumeDownItem_, t.trayVolumeDown());
    label(muteItem_, model_.muted() ? t.trayUnmute() : t.trayMute());
    label(showItem_, t.trayShow());
    label(hideItem_, t.trayHide());
    label(quitItem_, t.trayQuit());
    if (sleepMenu_ != nullptr) {
        const SleepTimer& timer = model_.sleepTimer();
        const std::optional<int> left = timer.minutesLeft();
        // The remaining minutes appear in the title only while the timer reports some.
        sleepMenu_->setTitle(left ? t.traySleepTimerLeft(*left) : t.traySleepTimer());
        for (QAction* choice : sleepItems_) {
            const int minutes = choice->data().toInt();
            choice->setText(minutes == 0 ? t.sleepTimerOff() : t.sleepTimerMinutes(minutes));
            // setChecked() does not emit triggered, so following the timer here cannot start it
            // again. It also corrects the check mark that a click set by itself.
            choice->setChecked(minutes == timer.minutes());
        }
    }
}

// Looks up a copy of its own by locale name and keeps no pointer to the caller's object. The old
// texts are dropped first, so a null argument or an unknown language both end in English.
void DesktopShellController::updateLocalization(const AppLocalizations* localizations) {
    localizations_.reset();
    if (localizations != nullptr) {
        try {
            localizations_ = lookupAppLocalizations(QLocale(localizations->localeName()));
        } catch (const std::exception&) {
            // Not a language of ours: the English texts stay.
        }
    }
    if (window_ != nullptr) {
        window_->setWindowTitle(kAppTitle);
    }
    if (trayIcon_ != nullptr) {
        trayIcon_->setToolTip(kAppTitle);
    }
    refreshTrayMenuLabels();
}

void DesktopShellController::showWindow() {
    if (window_ == nullptr) {
        return;
    }
    // show() alone leaves a minimized window minimized. Only that one bit is cleared, so a
    // maximized window comes back maximized.
    if (window_->windowState() & Qt::WindowMinimized) {
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Without a tray a hidden window could not be brought back from a menu, so it is minimized
// instead.
void DesktopShellController::hideToTray() {
    if (window_ == nullptr) {
        return;
    }
    if (isTrayAvailable_) {
        window_->hide();
        // After hide(), since a window still on screen would fill the pixmap cache again at its
        // next paint.
        releaseMemoryWhileHidden();
    } else {
        window_->showMinimized();
    }
}

void DesktopShellController::releaseMemoryWhileHidden() {
    // Rendered icons and the like come back at the next paint.
    QPixmapCache::clear();
#if defined(__GLIBC__)
    // What the hidden widgets let go stays in the process unless glibc is asked to return it.
    malloc_trim(0);
#endif
}

void DesktopShellController::minimizeOrHide() {
    // Both are needed: the setting defaults to true even on a desktop without a tray.
    if (minimizeToTray_ && isTrayAvailable_) {
        hideToTray();
    } else if (window_ != nullptr) {
        window_->showMinimized();
    }
}

void DesktopShellController::toggleMaximize() {
    if (window_ == nullptr) {
        return;
    }
    // The state is asked of the window rather than remembered here, so maximizing by the desktop
    // itself is followed too.
    if (window_->isMaximized()) {
        window_->showNormal();
    } else {
        window_->showMaximized();
    }
}

void DesktopShellController::startDragging() {
    if (window_ == nullptr) {
        return;
    }
    // The window system carries out the move, because a Wayland client cannot position its own
    // window. Before the native window exists there is no handle and the call does nothing.
    if (QWindow* handle = window_->windowHandle()) {
        handle->startSystemMove();
    }
}

void DesktopShellController::quit() {
    if (quitting_) {
        return;
    }
    // Never reset, so a second request while the exit is queued adds no second one.
    quitting_ = true;
    if (trayIcon_ != nullptr) {
        trayIcon_->setVisible(false);
    }
    // After the current event (a menu click, say) has been handled; on the application so
    // that it runs even if this controller is gone by then.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [exitProcess = options_.exitProcess] { exitProcess(0); });
}

// Without a store the value lasts only as long as this controller. The signal is sent even when
// the value is unchanged.
QCoro::Task<> DesktopShellController::setMinimizeToTray(bool value) {
    minimizeToTray_ = value;
    if (preferences_ != nullptr) {
        preferences_->writeBool(kMinimizeToTrayKey, value);
    }
    Q_EMIT changed();
    co_return;
}

QCoro::Task<> DesktopShellController::setTrayOnlyMode(bool value) {
    trayOnlyMode_ = value;
    if (preferences_ != nullptr) {
        preferences_->writeBool(kTrayOnlyModeKey, value);
    }
    // Applied before the signal, so listeners run after the dock icon has been handled.
    applyTrayOnlyMode();
    Q_EMIT changed();
    co_return;
}

// A failure is only logged, so init() goes on to show the window and the setting keeps its new
// value. Without a callback the mode has no effect here. The callback must accept a null window.
void DesktopShellController::applyTrayOnlyMode() {
    try {
        if (options_.setDockIconVisible) {
            options_.setDockIconVisible(window_, !trayOnlyMode_);
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << QStringLiteral("[desktop] tray-only mode unavailable: ") +
                                    QString::fromUtf8(error.what());
    }
}

void DesktopShellController::dispose() {
    // From here on a late updateLocalization() no longer touches the labels.
    disposed_ = true;
    for (const QMetaObject::Connection& listener : std::exchange(labelListeners_, {})) {
        QObject::disconnect(listener);
    }
    releaseTray();
    // Drops the controller's own listeners.
    disconnect(this, &DesktopShellController::changed, nullptr, nullptr);
}

// Can run twice: each exchange leaves an empty list or a null pointer behind.
void DesktopShellController::releaseTray() {
    for (QAction* item : std::exchange(menuItems_, {})) {
        item->disconnect(this);
        // Deleting an action also takes it out of the menus that show it, so the menu can go
        // afterwards.
        delete item;
    }
    // These point to the actions just deleted and must not outlive them.
    playPauseItem_ = volumeItem_ = volumeUpItem_ = volumeDownItem_ = nullptr;
    muteItem_ = showItem_ = hideItem_ = quitItem_ = nullptr;
    trayMenu_.reset();
    // The icon is also a child of this controller; deleting it removes it from the parent, so it
    // is not deleted again there.
    delete std::exchange(trayIcon_, nullptr);
    trayImage_.reset();
}

#include "desktop_shell_controller.moc"
