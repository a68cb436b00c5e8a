#pragma once

#include <QString>

class NowPlayingHistoryEntry;

/// "<local date> • <time>" for a history row: the date by the skeleton "yMd" in `localeName`
/// (an ICU locale name such as "en" or "pl"), the time the entry's reported time or else the
/// local time of the play by the skeleton "Hm".
QString historyTimestampLabel(const NowPlayingHistoryEntry& entry, const QString& localeName);
