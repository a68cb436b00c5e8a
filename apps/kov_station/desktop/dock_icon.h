#pragma once

class QWidget;

/// The application's entry in the taskbar (X11) or the dock (macOS).
class DockIcon {
public:
    /// Shows or hides the entry of `window` (X11: the skip-taskbar and skip-pager states of
    /// that window; macOS: the application's activation policy). Throws std::runtime_error with
    /// the reason on platforms that have no such switch.
    static void setVisible(QWidget* window, bool visible);
};
