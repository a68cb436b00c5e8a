#pragma once

#include <QApplication>

/// QApplication whose event delivery logs an exception escaping an event handler as
/// "[ui-error] " plus its stack trace, and goes on.
class KovApplication final : public QApplication {
    Q_OBJECT
public:
    /// The application's id: the name of its desktop file (without ".desktop") and of its icon,
    /// as the desktop and the media-player service know it.
    static QString desktopId() { return QStringLiteral("app.kovstation.kov_station"); }

    KovApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
