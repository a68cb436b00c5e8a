#pragma once

#include <QApplication>

/// QApplication whose event delivery logs an exception escaping an event handler as
/// "[ui-error] " plus its stack trace, and goes on.
class KovApplication final : public QApplication {
    Q_OBJECT
public:
    KovApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
