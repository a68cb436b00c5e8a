#pragma once
#include "diagnostics/traced_error.h"

/// A source the audio player could not load.
class AudioPlayerError : public TracedError {
public:
    using TracedError::TracedError;
};
