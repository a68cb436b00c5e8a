#include "net/tls_trust.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

#include "text/remote_text.h"

namespace {

// Far above any real CA bundle (the system's is about 200 KB): a wrong path must not make
// start-up read a large file.
constexpr qint64 maxFileBytes = 16 * 1024 * 1024;
// The log names this many of the added certificates; a bundle's others are counted.
constexpr qsizetype namedCertificates = 5;

QString origin(const QString& path) {
    return QStringLiteral("%1=%2").arg(QLatin1String(TlsTrust::certificateFileVariable),
                                       logSafe(path));
}

int notUsed(const QString& path, const QString& reason) {
    qWarning().noquote() << QStringLiteral("[tls] %1 not used: %2").arg(origin(path), reason);
    return 0;
}

QString certificateName(const QSslCertificate& certificate) {
    const QString name = certificate.subjectDisplayName();
    return name.isEmpty() ? QStringLiteral("<unnamed>") : logSafe(name);
}

}  // namespace

int TlsTrust::trustCertificateFile(const QString& path) {
    if (!QSslSocket::supportsSsl()) {
        return notUsed(path, QStringLiteral("no TLS support"));
    }
    const QFileInfo info(path);
    if (info.isDir()) {
        return notUsed(path, QStringLiteral("a folder, not a PEM file"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return notUsed(path, QStringLiteral("cannot read it: ") + file.errorString());
    }
    if (file.size() > maxFileBytes) {
        return notUsed(path, QStringLiteral("larger than %1 bytes").arg(maxFileBytes));
    }
    const QList<QSslCertificate> found = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (found.isEmpty()) {
        return notUsed(path, QStringLiteral("no PEM certificate in it"));
    }

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    // An empty list means Qt looks the system roots up on demand. A list set here ends that,
    // so it has to hold the system roots as well.
    if (authorities.isEmpty()) {
        authorities = QSslConfiguration::systemCaCertificates();
    }
    const qsizetype trustedBefore = authorities.size();
    QStringList added;
    for (const QSslCertificate& certificate : found) {
        if (!authorities.contains(certificate)) {
            authorities.append(certificate);
            added.append(certificateName(certificate));
        }
    }
    if (added.isEmpty()) {
        // The system bundle itself, say: nothing to do, and nothing wrong.
        qInfo().noquote() << QStringLiteral("[tls] %1: its %2 certificate(s) are trusted already")
                                 .arg(origin(path))
                                 .arg(found.size());
        return 0;
    }
    configuration.setCaCertificates(authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);

    QString names = QStringList(added.mid(0, namedCertificates)).join(QStringLiteral(", "));
    if (added.size() > namedCertificates) {
        names += QStringLiteral(" and %1 more").arg(added.size() - namedCertificates);
    }
    qInfo().noquote() << QStringLiteral(
                             "[tls] %1: trusting %2 certificate(s) beside %3 already trusted: %4")
                             .arg(origin(path))
                             .arg(added.size())
                             .arg(trustedBefore)
                             .arg(names);
    return int(added.size());
}

TlsTrust::Deferred::~Deferred() {
    // A reading still running touches the process's TLS defaults: let it end.
    std::lock_guard guard(lock_);
    if (reading_) {
        reading_->wait();
    }
}

void TlsTrust::Deferred::startInBackground() {
    std::lock_guard guard(lock_);
    if (path_.isEmpty() || reading_) {
        return;
    }
    reading_ = std::async(std::launch::async, [path = path_] {
                   return trustCertificateFile(path);
               }).share();
}

std::optional<int> TlsTrust::Deferred::beforeTlsRequest() {
    if (path_.isEmpty()) {
        return std::nullopt;
    }
    std::shared_future<int> reading;
    {
        std::lock_guard guard(lock_);
        if (!reading_) {
            std::promise<int> here;
            here.set_value(trustCertificateFile(path_));
            reading_ = here.get_future().share();
        }
        reading = *reading_;
    }
    return reading.get();
}

TlsTrust::Deferred& TlsTrust::deferredFromEnvironment() {
    static Deferred process(qEnvironmentVariable(certificateFileVariable));
    return process;
}

int TlsTrust::trustCertificateFileFromEnvironment() {
    const QString path = qEnvironmentVariable(certificateFileVariable);
    if (path.isEmpty()) {
        return 0;
    }
    return trustCertificateFile(path);
}
