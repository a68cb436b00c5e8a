#pragma once

#include <QWidget>

class AppLocalizations;
class PlayerModel;

/// Switches between the normal and the high quality tier; its tooltip tells which stream plays
/// and how.
class QualityTitlebarButton final : public QWidget {
    Q_OBJECT
public:
    explicit QualityTitlebarButton(PlayerModel& model, QWidget* parent = nullptr);

    void refresh();

    /// The four tooltip lines for the model's current state.
    static QString tooltipFor(const PlayerModel& model, const AppLocalizations& texts);
    /// The status line's text, without the "Status: " prefix.
    static QString statusText(const PlayerModel& model, const AppLocalizations& texts);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    PlayerModel& model_;
    bool high_ = false;
    /// The texts painted last: a language change repaints the key when they change, with or
    /// without Qt's own translation event.
    QString captions_;
};
