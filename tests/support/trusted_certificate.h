#pragma once
#include <QSslConfiguration>
#include <QtGlobal>

#include "net/tls_trust.h"
#include "self_signed_certificate.h"

/// Puts the process's default TLS configuration back and clears SSL_CERT_FILE when it goes, so
/// that a certificate one test trusted is not trusted by the next.
class DefaultTlsTrustRestore {
public:
    DefaultTlsTrustRestore() : saved_(QSslConfiguration::defaultConfiguration()) {}
    ~DefaultTlsTrustRestore() {
        QSslConfiguration::setDefaultConfiguration(saved_);
        qunsetenv(TlsTrust::certificateFileVariable);
    }
    DefaultTlsTrustRestore(const DefaultTlsTrustRestore&) = delete;
    DefaultTlsTrustRestore& operator=(const DefaultTlsTrustRestore&) = delete;

private:
    QSslConfiguration saved_;
};

/// Names `certificate` in SSL_CERT_FILE and trusts the file as the program does at its start;
/// the number of certificates that added.
inline int trustThroughEnvironment(const SelfSignedCertificate& certificate) {
    qputenv(TlsTrust::certificateFileVariable, certificate.certificatePath.toLocal8Bit());
    return TlsTrust::trustCertificateFileFromEnvironment();
}
