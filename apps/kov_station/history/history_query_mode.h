#pragma once

/// How the history search text is read.
enum class HistoryQueryMode {
    recent,  // empty text: the newest plays
    text,    // full-text search
    time,    // a time of day
    date,    // a day, or a day with a time
};
