#pragma once

#include <QWidget>

class DesktopSettings;
class PlayerModel;
class QComboBox;
class QLabel;
class QPushButton;
class SettingsSwitchRow;

/// The settings column that replaces the player body: language, the two tray behaviours,
/// playback on launch, a pause that keeps the last minute, the sleep timer, clearing the
/// history and the version. Every control writes straight to the model or the shell; the panel is
/// redrawn from their state when either notifies.
class SettingsPanel final : public QWidget {
    Q_OBJECT
public:
    SettingsPanel(PlayerModel& model, DesktopSettings& desktop, QWidget* parent = nullptr);

    static constexpr int maximumColumnWidth = 420;

    /// Reads the model, the shell and the localization again.
    void refresh();

    QWidget* column() const { return column_; }
    QLabel* heading() const { return heading_; }
    QLabel* languageSectionLabel() const { return languageSection_; }
    QComboBox* languageBox() const { return language_; }
    QLabel* desktopSectionLabel() const { return desktopSection_; }
    SettingsSwitchRow* minimizeToTrayRow() const { return minimizeToTray_; }
    SettingsSwitchRow* trayOnlyRow() const { return trayOnly_; }
    SettingsSwitchRow* trackNotificationsRow() const { return trackNotifications_; }
    QLabel* playbackSectionLabel() const { return playbackSection_; }
    SettingsSwitchRow* autoPlayRow() const { return autoPlay_; }
    SettingsSwitchRow* pauseKeepsLastMinuteRow() const { return pauseKeepsLastMinute_; }
    QLabel* sleepTimerLabel() const { return sleepTimerLabel_; }
    /// Off, then SleepTimer::choices in minutes.
    QComboBox* sleepTimerBox() const { return sleepTimer_; }
    QPushButton* clearHistoryButton() const { return clearHistory_; }
    QLabel* versionSectionLabel() const { return versionSection_; }
    QLabel* versionText() const { return version_; }

Q_SIGNALS:
    /// The listener pressed "Clear history"; the screen asks for confirmation.
    void clearHistoryRequested();

protected:
    void changeEvent(QEvent* event) override;

private:
    PlayerModel& model_;
    DesktopSettings& desktop_;
    QWidget* column_;
    QLabel* heading_;
    QLabel* languageSection_;
    QComboBox* language_;
    QLabel* desktopSection_;
    SettingsSwitchRow* minimizeToTray_;
    SettingsSwitchRow* trayOnly_;
    SettingsSwitchRow* trackNotifications_;
    QLabel* playbackSection_;
    SettingsSwitchRow* autoPlay_;
    SettingsSwitchRow* pauseKeepsLastMinute_;
    QLabel* sleepTimerLabel_;
    QComboBox* sleepTimer_;
    QPushButton* clearHistory_;
    QLabel* versionSection_;
    QLabel* version_;
};
