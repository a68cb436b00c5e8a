// libFuzzer target: the walk over a cover service or MusicBrainz answer. The first byte picks
// the service and the Content-Type; the rest is the body.
#include <QByteArray>
#include <QUrl>
#include <cstdint>

#include "metadata/cover_service_answer.h"
#include "metadata/metadata_exception.h"
#include "metadata/music_brainz_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static const QUrl coversUri(QStringLiteral("https://covers.test:8443/covers.php"));
    static const QUrl coverArtArchive(QStringLiteral("https://caa.test"));
    static const QByteArray contentTypes[] = {"application/json", "",
                                              "text/plain; charset=windows-1250",
                                              "application/json; charset=utf-16"};
    const uint8_t selector = data[0];
    HttpAnswer answer;
    answer.status = (selector & 0x40) ? 404 : 200;
    answer.contentType = contentTypes[(selector >> 1) & 3];
    answer.body =
        QByteArray(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    answer.bodyTooLarge = (selector & 0x80) != 0;
    try {
        if (selector & 1) {
            const CoverAnswerVerdict verdict =
                MusicBrainzAnswer::judge(answer, coverArtArchive, QStringLiteral("t"));
            if (verdict.detail.isEmpty()) {
                __builtin_trap();
            }
            if (verdict.cover) {
                const QUrl& url = verdict.cover->imageUrl;
                if (url.host() != coverArtArchive.host() || !url.path().startsWith("/release/") ||
                    !url.path().endsWith("/front-500") || url.hasQuery() || url.hasFragment()) {
                    __builtin_trap();  // an id steered the image URL
                }
            }
        } else {
            const CoverAnswerVerdict verdict = CoverServiceAnswer::judge(answer, coversUri);
            if (verdict.detail.isEmpty()) {
                __builtin_trap();
            }
            if (verdict.cover) {
                const QUrl& url = verdict.cover->imageUrl;
                if (!url.isValid() || url.scheme() != coversUri.scheme() ||
                    url.host() != coversUri.host() || url.port() != coversUri.port() ||
                    !url.userInfo().isEmpty()) {
                    __builtin_trap();  // a path moved the image to another origin
                }
            }
        }
    } catch (const MetadataException&) {
        // invalid bytes or a value of the wrong kind: the lookup fails, as it should
    }
    return 0;
}
