#pragma once

#include <QUrl>

/// A found cover: where its image can be loaded. The lookup never downloads the image.
struct CoverArt {
    QUrl imageUrl;

    friend bool operator==(const CoverArt&, const CoverArt&) = default;
};
