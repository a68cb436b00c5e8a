#pragma once
#include <QByteArrayView>
#include <QtGlobal>

/// The first whole frame of an ADTS (AAC) stream that was joined at an arbitrary byte, as a
/// listener joins a live mount or the player reloads behind live.
///
/// FFmpeg's ADTS demuxer takes any 12-bit sync for a frame, and AAC frame data is full of
/// them: a false one makes one packet of up to 8 KB of real frames, or ends the stream when its
/// length field is too small. A header counts here only when the frames that follow it begin
/// where it says, with the same stream parameters.
namespace AdtsSync {

/// Headers in a row that make a frame start.
constexpr int chainLength = 3;

enum class Outcome {
    found,     // `offset` is where the first whole frame begins
    needMore,  // a header at `offset` may start frames: more bytes will tell
    none,      // no frame starts in these bytes
};

struct Result {
    Outcome outcome = Outcome::none;
    qsizetype offset = 0;
};

Result find(QByteArrayView bytes);

}  // namespace AdtsSync
