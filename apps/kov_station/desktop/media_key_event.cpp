/*
 * Decodes a system-defined event and turns a play/pause press into one call on the channel.
 */
#include "media_key_event.h"

#include "desktop/native_channel.h"

namespace {
constexpr qint64 systemDefinedType = 14;
constexpr qint64 auxControlButtonsSubtype = 8;
constexpr qint64 keyDown = 0x0A;
constexpr qint64 playPauseKey = 16;
}  // namespace

bool handleSystemDefinedEvent(const SystemDefinedEvent& event, NativeChannel& channel) {
    if (event.type != systemDefinedType || (event.subtype & 0xFFFF) != auxControlButtonsSubtype) {
        return false;
    }
    // With data1 = 0x00100A00 the state is 0x0A and the code 0x10 = 16, so it toggles; state 0x0B
    // returns false.
    const qint64 keyState = (event.data1 >> 8) & 0xFF;
    const qint64 keyCode = (event.data1 >> 16) & 0xFFFF;
    if (keyState != keyDown || keyCode != playPauseKey) {
        return false;
    }
    channel.invokeMethod(QStringLiteral("togglePlayback"));
    return true;
}
