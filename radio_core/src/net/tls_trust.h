#pragma once

#include <QString>

/// Certificate authorities the process trusts beyond the system's.
///
/// OpenSSL's own programs trust the PEM file named by SSL_CERT_FILE (a private CA, a test
/// server's own certificate); Qt's OpenSSL backend reads only the system certificate folders
/// and ignores it. So the program adds that file's certificates to the default TLS
/// configuration itself, beside the system ones, and every client made afterwards trusts them.
/// Peer verification is never relaxed: an untrusted certificate still fails the connection.
class TlsTrust {
public:
    static constexpr const char* certificateFileVariable = "SSL_CERT_FILE";

    /// Adds the certificates of the PEM file at `path` that are not trusted yet. Returns how
    /// many were added; logs them, or why the file was not used (0). Call before the first
    /// request: a request takes the default configuration as it is when the request is made.
    static int trustCertificateFile(const QString& path);

    /// trustCertificateFile() of SSL_CERT_FILE when it is set and not empty; else nothing.
    static int trustCertificateFileFromEnvironment();
};
