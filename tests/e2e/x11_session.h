#pragma once
#include <QImage>
#include <QPoint>
#include <QString>
#include <functional>
#include <initializer_list>

/// Whether there is an X display: scripts/headless-env.sh starts one together with a private
/// session bus and a sound server, which the whole-program tests all need.
bool hasHeadlessSession();
inline constexpr char headlessSessionNeeded[] =
    "needs an X display, a session bus and a sound server: run under scripts/headless-env.sh";
/// The first of `programs` that is not on the PATH; empty when all of them are.
QString firstMissingProgram(std::initializer_list<const char*> programs);

/// The program's window on the X display, driven as a user would: xdotool for the pointer
/// and keyboard, ImageMagick's import for screenshots.
class X11Session {
public:
    /// Waits for a visible window with this title; false when none shows up.
    bool findWindow(const QString& title, int timeoutMs);
    QString windowId() const { return windowId_; }
    QRect geometry() const;
    /// The window's map state as the X server reports it ("IsViewable", "IsUnMapped",
    /// "IsUnviewable"); empty when it could not be asked.
    QString mapState() const;

    /// A click at a point in window coordinates.
    bool click(QPoint point) const;
    /// Presses the left button at a point of the screen, moves the pointer by `by` and keeps
    /// nudging it there until `arrived` holds (a window manager may take the pointer a moment
    /// after the press), then releases; whether it held.
    bool drag(QPoint from, QPoint by, const std::function<bool()>& arrived, int timeoutMs) const;
    bool typeText(const QString& text) const;
    bool key(const QString& keys) const;
    /// The window's pixels, also saved to `path` when it is not empty.
    QImage screenshot(const QString& path) const;

private:
    QString windowId_;
};
