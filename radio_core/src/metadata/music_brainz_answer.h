#pragma once

#include <QString>
#include <QUrl>

#include "metadata/cover_answer_verdict.h"
#include "metadata/http_answer.h"

/// Judges a MusicBrainz release search answer: the first release with a usable id gives the
/// Cover Art Archive front image URL.
class MusicBrainzAnswer {
public:
    /// `coverArtArchive` is the image service's base URL; `titleCandidate` names the release in
    /// the log when the release has no title. Throws MetadataException when the body is not
    /// valid in its charset, or a release's "id" or "title" is neither text nor null.
    static CoverAnswerVerdict judge(const HttpAnswer& answer, const QUrl& coverArtArchive,
                                    const QString& titleCandidate);

    /// Hex digits and hyphens only, as MusicBrainz identifiers are; the id goes into a URL path.
    static bool isUsableId(const QString& id);
};
