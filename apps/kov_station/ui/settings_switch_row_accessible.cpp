#include "ui/settings_switch_row_accessible.h"

#include "ui/settings_switch_row.h"

SettingsSwitchRowAccessible::SettingsSwitchRowAccessible(SettingsSwitchRow* row)
    : QAccessibleWidget(row, QAccessible::CheckBox) {}

QAccessible::State SettingsSwitchRowAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.checkable = true;
    state.checked = row()->isOn();
    return state;
}

QStringList SettingsSwitchRowAccessible::actionNames() const {
    return {toggleAction(), pressAction()};
}

void SettingsSwitchRowAccessible::doAction(const QString& actionName) {
    if (actionName == toggleAction() || actionName == pressAction()) {
        row()->requestToggle();
    }
}

SettingsSwitchRow* SettingsSwitchRowAccessible::row() const {
    return static_cast<SettingsSwitchRow*>(widget());
}
