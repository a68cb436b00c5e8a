#pragma once

#include <QWidget>

class QLabel;
class QVariantAnimation;

/// A settings line: a title, an optional second line and a switch at the right. A click (or
/// Space / Return) anywhere on the row asks for the other state through toggled(); the row does
/// not flip itself, its owner calls setOn() from the state it keeps.
class SettingsSwitchRow final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsSwitchRow(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    /// An empty text hides the second line.
    void setSubtitle(const QString& subtitle);
    QString subtitle() const;
    bool hasSubtitle() const;

    /// Slides the knob over when the row is visible, else jumps.
    void setOn(bool on);
    bool isOn() const { return on_; }
    /// 0 = off position, 1 = on; between the two while the knob slides.
    double knobPosition() const { return knobPosition_; }

    static constexpr int knobSlideMs = 120;

Q_SIGNALS:
    void toggled(bool newValue);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    class Switch;
    friend class SettingsSwitchRowAccessible;

    void requestToggle();

    QLabel* title_;
    QLabel* subtitle_;
    Switch* switch_;
    QVariantAnimation* slide_;
    bool on_ = false;
    bool pressed_ = false;
    double knobPosition_ = 0;
};
