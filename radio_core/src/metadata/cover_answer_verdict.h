#pragma once

#include <QString>
#include <optional>

#include "metadata/cover_art.h"

/// What one cover service answer comes to: a cover or none, and the detail of its log line.
struct CoverAnswerVerdict {
    std::optional<CoverArt> cover;
    QString detail;
};
