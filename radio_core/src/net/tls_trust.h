#pragma once

#include <QString>
#include <future>
#include <mutex>
#include <optional>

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

    /// SSL_CERT_FILE's certificates, taken in without holding up start-up: reading a
    /// system-size bundle costs hundreds of milliseconds and loads the TLS library. With
    /// `inBackground` (the station is reached over TLS) the reading starts at once on a thread
    /// of its own; else it waits for the first TLS request. Either way `beforeTlsRequest()`
    /// holds that request until the certificates are in.
    class Deferred {
    public:
        explicit Deferred(QString path) : path_(std::move(path)) {}
        ~Deferred();
        Deferred(const Deferred&) = delete;
        Deferred& operator=(const Deferred&) = delete;

        void startInBackground();
        /// Returns trustCertificateFile()'s count once the file has been taken in (at most
        /// once per object); nothing when no file is named.
        std::optional<int> beforeTlsRequest();

    private:
        const QString path_;
        std::mutex lock_;
        std::optional<std::shared_future<int>> reading_;
    };

    /// The process's own, from SSL_CERT_FILE as it was at the first call.
    static Deferred& deferredFromEnvironment();
};
