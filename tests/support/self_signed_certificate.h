#pragma once
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

/// A self-signed certificate for 127.0.0.1 and its key, made for the run by the openssl
/// program (nothing to expire in the repository), for a loopback https server.
struct SelfSignedCertificate {
    QString certificatePath;  // PEM, as SSL_CERT_FILE would name it
    QString keyPath;          // PEM, the private key only
    QSslCertificate certificate;
    QSslKey key;

    bool isValid() const { return !certificate.isNull() && !key.isNull(); }
};

inline bool hasOpensslProgram() {
    return !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
}

/// Writes `<name>.pem` and `<name>.key` into `directory`; an invalid result (with openssl's
/// complaint logged) when that fails.
inline SelfSignedCertificate makeSelfSignedCertificate(
    const QString& directory, const QString& name = QStringLiteral("loopback")) {
    SelfSignedCertificate made;
    made.certificatePath = QDir(directory).filePath(name + QStringLiteral(".pem"));
    made.keyPath = QDir(directory).filePath(name + QStringLiteral(".key"));
    // An EC key: quick to make. The name and the address both say 127.0.0.1, which is what the
    // client checks against the URL's host.
    const QStringList args{QStringLiteral("req"),
                           QStringLiteral("-x509"),
                           QStringLiteral("-newkey"),
                           QStringLiteral("ec"),
                           QStringLiteral("-pkeyopt"),
                           QStringLiteral("ec_paramgen_curve:prime256v1"),
                           QStringLiteral("-nodes"),
                           QStringLiteral("-days"),
                           QStringLiteral("3650"),
                           QStringLiteral("-subj"),
                           QStringLiteral("/CN=127.0.0.1"),
                           QStringLiteral("-addext"),
                           QStringLiteral("subjectAltName=IP:127.0.0.1"),
                           QStringLiteral("-keyout"),
                           made.keyPath,
                           QStringLiteral("-out"),
                           made.certificatePath};
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), args);
    if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        qWarning().noquote() << "openssl failed:" << openssl.errorString()
                             << QString::fromLocal8Bit(openssl.readAllStandardError());
        return made;
    }
    QFile certificateFile(made.certificatePath);
    QFile keyFile(made.keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "cannot read what openssl wrote in" << directory;
        return made;
    }
    made.certificate = QSslCertificate(certificateFile.readAll(), QSsl::Pem);
    made.key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
    return made;
}
