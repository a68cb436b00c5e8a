/*
 * Drives another program's window from outside by running xdotool, xwininfo and import and reading
 * what they print. findWindow has to succeed first: it stores the window id that geometry,
 * mapState and screenshot pass on, and click needs it through geometry. Drags, typed text and keys
 * carry no id, so they go wherever the pointer or the keyboard focus is.
 */
#include "x11_session.h"

#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include "kov_station_process.h"

bool hasHeadlessSession() {
    // Only the variable is looked at, and an empty DISPLAY counts as no display; no connection is
    // tried.
    return !qEnvironmentVariableIsEmpty("DISPLAY");
}

QString firstMissingProgram(std::initializer_list<const char*> programs) {
    for (const char* program : programs) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty()) {
            return QString::fromLatin1(program);
        }
    }
    return {};
}

bool X11Session::findWindow(const QString& title, int timeoutMs) {
    return waitUntil(
        [&] {
            // xdotool reads the name as a regular expression; the anchors keep out windows whose
            // title merely contains this one.
            const QByteArray ids =
                runProgram(QStringLiteral("xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
            // The tray icon's window carries the same title; the main window is the big one.
            for (const QString& id :
                 QString::fromUtf8(ids).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
                // Stored before the check because geometry() measures the window in windowId_.
                windowId_ = id;
                if (geometry().width() >= 400) {
                    return true;
                }
            }
            // Without this the id of the last window that was too narrow would stay behind, and
            // mapState() would report on it.
            windowId_.clear();
            return false;
        },
        timeoutMs);
}

QRect X11Session::geometry() const {
    const QString shell = QString::fromUtf8(
        runProgram(QStringLiteral("xdotool"),
                   {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId_}));
    const auto field = [&shell](const char* name) {
        const QRegularExpression line(QStringLiteral("^%1=(-?\\d+)$").arg(QLatin1String(name)),
                                      QRegularExpression::MultilineOption);
        // "WIDTH=800" gives 800; a missing line captures nothing and gives 0, so a failed query
        // has width 0 and findWindow passes over it.
        return line.match(shell).captured(1).toInt();
    };
    return {field("X"), field("Y"), field("WIDTH"), field("HEIGHT")};
}

QString X11Session::mapState() const {
    if (windowId_.isEmpty()) {
        return {};
    }
    const QString info = QString::fromUtf8(
        runProgram(QStringLiteral("xwininfo"), {QStringLiteral("-id"), windowId_}));
    static const QRegularExpression state(QStringLiteral("^\\s*Map State:\\s*(\\w+)"),
                                          QRegularExpression::MultilineOption);
    return state.match(info).captured(1);
}

bool X11Session::click(QPoint point) const {
    // Asked anew for each click, as the window may have moved: with its corner at (100, 50), the
    // point (20, 30) becomes (120, 80) on the screen.
    const QPoint at = geometry().topLeft() + point;
    // xdotool prints nothing here even when it works, so failure is told by a null result, not an
    // empty one.
    return !runProgram(QStringLiteral("xdotool"),
                       {QStringLiteral("mousemove"), QString::number(at.x()),
                        QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")})
                .isNull();
}

bool X11Session::drag(QPoint from, QPoint by, const std::function<bool()>& arrived,
                      int timeoutMs) const {
    const auto xdotool = [](const QStringList& arguments) {
        return !runProgram(QStringLiteral("xdotool"), arguments).isNull();
    };
    const auto number = [](int value) { return QString::number(value); };
    const QPoint to = from + by;
    // One press, as a listener gives it; the pointer is already on its way when the program
    // sees the press.
    if (!xdotool({QStringLiteral("mousemove"), number(from.x()), number(from.y())}) ||
        !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}) ||
        !xdotool({QStringLiteral("mousemove"), number(to.x()), number(to.y())})) {
        return false;
    }
    const bool held = waitUntil(
        [&] {
            if (arrived()) {
                return true;
            }
            // A motion that came before the grab is lost to it: move away and back.
            xdotool({QStringLiteral("mousemove"), number(to.x() - 1), number(to.y() - 1)});
            xdotool({QStringLiteral("mousemove"), number(to.x()), number(to.y())});
            return false;
        },
        timeoutMs);
    // The release comes before held in the condition, so the button goes up after a timeout too
    // and does not stay pressed for later steps.
    return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}) && held;
}

bool X11Session::typeText(const QString& text) const {
    return !runProgram(
                QStringLiteral("xdotool"),
                {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text})
                .isNull();
}

bool X11Session::key(const QString& keys) const {
    return !runProgram(QStringLiteral("xdotool"), {QStringLiteral("key"), keys}).isNull();
}

QImage X11Session::screenshot(const QString& path) const {
    const QByteArray png = runProgram(
        QStringLiteral("import"), {QStringLiteral("-window"), windowId_, QStringLiteral("png:-")});
    // Output that is not a PNG gives a null image, which is returned but not written to path.
    QImage image = QImage::fromData(png, "PNG");
    if (!path.isEmpty() && !image.isNull()) {
        image.save(path);
    }
    return image;
}
