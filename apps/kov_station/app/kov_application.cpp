#include "app/kov_application.h"

#include "diagnostics/error_report.h"

KovApplication::KovApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("kov_station"));
    setApplicationDisplayName(QStringLiteral("KOV Station"));
    setApplicationVersion(QStringLiteral("1.0.0"));
    setDesktopFileName(QStringLiteral("app.kovstation.kov_station"));
}

bool KovApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ErrorReport::fromException(std::current_exception()).log(QStringLiteral("[ui-error] "));
        return false;
    }
}
