#pragma once

#include <qcoro/qcorotask.h>
#include <QWidget>
#include <functional>

class DesktopSettings;
class PlayerModel;
class QComboBox;
class QLabel;
class QPushButton;
class SettingsSwitchRow;

/// The settings column that replaces the player body: language, the two tray behaviours,
/// playback on launch, a pause that keeps the last minute, the sleep timer, clearing and
/// exporting the history and the version. Every control writes straight to the model or the
/// shell; the panel is redrawn from their state when either notifies.
class SettingsPanel final : public QWidget {
    Q_OBJECT
public:
    SettingsPanel(PlayerModel& model, DesktopSettings& desktop, QWidget* parent = nullptr);

    static constexpr int maximumColumnWidth = 420;

    /// Asks where to save an export: the path (empty when cancelled) and, through the pointer,
    /// the file filter picked. By default the desktop's save dialog.
    using ExportPathChooser = std::function<QString(QWidget* parent, QString* selectedFilter)>;
    void setExportPathChooser(ExportPathChooser chooser);
    /// Asks for a path and writes every play (`allPlays`) or the list shown now (the search
    /// results) there; the outcome is logged and shown under the buttons.
    QCoro::Task<> exportHistory(bool allPlays);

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
    QPushButton* exportAllPlaysButton() const { return exportAll_; }
    QPushButton* exportSearchResultsButton() const { return exportResults_; }
    /// What the last export did; hidden before the first.
    QLabel* exportStatus() const { return exportStatus_; }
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
    QPushButton* exportAll_;
    QPushButton* exportResults_;
    QLabel* exportStatus_;
    ExportPathChooser chooseExportPath_;
    QLabel* versionSection_;
    QLabel* version_;
};
