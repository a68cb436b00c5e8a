#pragma once

#include <qcoro/qcorotask.h>
#include <QPointer>
#include <QVariant>
#include <QWidget>

class CompactPlayer;
class CoverImageLoader;
class AppLocalizations;
class DesktopSettings;
class LinkOpener;
class PlayerModel;
class QVBoxLayout;
class RadioTitleBar;
class SettingsPanel;
class WidePlayer;

/// The application's only screen: the title bar over a body that shows the player (wide or
/// compact by the width offered) or the settings.
class PlayerScreen final : public QWidget {
    Q_OBJECT
public:
    enum class BodyLayout { wide, compact, settings };

    /// `desktop`: the desktop's settings, shown by the settings panel.
    PlayerScreen(PlayerModel& model, DesktopSettings& desktop, LinkOpener& links,
                 QWidget* parent = nullptr);
    ~PlayerScreen() override;

    /// Wide from 720 logical pixels of body width, margins included.
    static bool usesWideLayout(double bodyWidth) { return bodyWidth >= 720; }

    bool settingsOpen() const { return settingsOpen_; }
    void toggleSettings();

    BodyLayout bodyLayout() const { return layout_; }
    RadioTitleBar* titleBar() const { return titleBar_; }
    /// The body's current content: a WidePlayer, a CompactPlayer or the settings panel.
    QWidget* bodyContent() const { return content_; }
    CompactPlayer* compactPlayer() const;
    WidePlayer* widePlayer() const;
    SettingsPanel* settingsPanel() const;

    /// Asks for the confirmation word; only a confirmed answer clears the history.
    QCoro::Task<> confirmClearHistory();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void chooseBody();

    PlayerModel& model_;
    DesktopSettings& desktop_;
    LinkOpener& links_;
    CoverImageLoader* images_;
    RadioTitleBar* titleBar_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    QPointer<QWidget> content_;
    BodyLayout layout_ = BodyLayout::wide;
    bool settingsOpen_ = false;
};
