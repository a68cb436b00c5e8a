#pragma once

#include <QString>

class NowPlaying;

/// Writes `[cover-art] {stage} | {detail} | artist="{artist term}" title="{base title}"`, the
/// terms computed from `record` as the lookup computes them.
void logCoverArt(const QString& stage, const QString& detail, const NowPlaying& record);
