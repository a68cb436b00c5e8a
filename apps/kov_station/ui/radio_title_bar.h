#pragma once

#include <QWidget>

class ConsoleWindowButton;
class PillButton;
class PlayerModel;
class QualityTitlebarButton;
class RotaryKnob;
class StepRewindButton;
class TitlebarTransportButton;
class WindowDragArea;

/// The window's own 58-pixel title bar: logo, play/pause, drag area, rewind dial, volume knob,
/// quality and the four console keys. Reads the model on every notification; keeps no state.
class RadioTitleBar final : public QWidget {
    Q_OBJECT
public:
    explicit RadioTitleBar(PlayerModel& model, QWidget* parent = nullptr);

    void setSettingsOpen(bool open);
    /// Reads the model and the localization again.
    void refresh();
    /// The rewind keys alone: what the buffer's tick changes.
    void refreshRewind();

    TitlebarTransportButton* transportButton() const { return transport_; }
    WindowDragArea* dragArea() const { return dragArea_; }
    StepRewindButton* rewindButton() const { return rewind_; }
    /// How far behind live the sound is, shown while it is; a click returns to live.
    PillButton* behindLiveButton() const { return behindLive_; }
    RotaryKnob* volumeKnob() const { return knob_; }
    QualityTitlebarButton* qualityButton() const { return quality_; }
    ConsoleWindowButton* settingsButton() const { return settings_; }
    ConsoleWindowButton* minimizeButton() const { return minimize_; }
    ConsoleWindowButton* maximizeButton() const { return maximize_; }
    ConsoleWindowButton* quitButton() const { return quit_; }

Q_SIGNALS:
    void settingsToggled();
    /// The window keys and the drag area; the application root hands them to the desktop.
    void dragRequested();
    void minimizeRequested();
    void maximizeRequested();
    void quitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    PlayerModel& model_;
    bool settingsOpen_ = false;
    TitlebarTransportButton* transport_;
    WindowDragArea* dragArea_;
    PillButton* behindLive_;
    StepRewindButton* rewind_;
    RotaryKnob* knob_;
    QualityTitlebarButton* quality_;
    ConsoleWindowButton* settings_;
    ConsoleWindowButton* minimize_;
    ConsoleWindowButton* maximize_;
    ConsoleWindowButton* quit_;
};
