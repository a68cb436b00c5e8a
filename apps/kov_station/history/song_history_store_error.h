#pragma once

#include "diagnostics/traced_error.h"

/// A failure of the history database: it could not be opened, created, upgraded, read or
/// written, or a row did not have the expected shape.
class SongHistoryStoreError : public TracedError {
public:
    using TracedError::TracedError;
};

/// A search that a newer one made stale: skipped before it began, or interrupted.
class SongHistorySearchSuperseded : public SongHistoryStoreError {
public:
    using SongHistoryStoreError::SongHistoryStoreError;
};
