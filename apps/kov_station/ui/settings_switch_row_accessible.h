#pragma once

#include <QAccessibleWidget>

class SettingsSwitchRow;

/// Lets screen readers see a settings row as a check box that toggles like the row does.
class SettingsSwitchRowAccessible final : public QAccessibleWidget {
public:
    explicit SettingsSwitchRowAccessible(SettingsSwitchRow* row);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

private:
    SettingsSwitchRow* row() const;
};
