#pragma once

#include <QString>

class QNetworkAccessManager;
class QObject;

/// The process-wide maker of HTTP clients. Every QNetworkAccessManager of the program comes
/// from createClient(), so that every request identifies itself with the product User-Agent.
/// TLS certificates are verified the standard way.
class RadioHttpOverrides {
public:
    /// Sets the User-Agent for clients created from now on. Called once at start-up, before
    /// any client exists.
    static void install(const QString& userAgent);

    static QString userAgent();

    /// A new client owned by `parent`.
    static QNetworkAccessManager* createClient(QObject* parent);
};
