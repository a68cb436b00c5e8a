#include "app/kov_application.h"
#include "desktop/application_id.h"

#include <QIcon>

#include "diagnostics/error_report.h"

KovApplication::KovApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("kov_station"));
    setApplicationDisplayName(QStringLiteral("KOV Station"));
    setApplicationVersion(QStringLiteral("1.0.0"));
    setDesktopFileName(applicationId());
    // Shells show this where no theme icon of the desktop file's name is installed.
    setWindowIcon(QIcon(QStringLiteral(":/icons/tray_icon.png")));
}

bool KovApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ErrorReport::fromException(std::current_exception()).log(QStringLiteral("[ui-error] "));
        return false;
    }
}
