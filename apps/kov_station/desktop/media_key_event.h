#pragma once

#include <QtGlobal>

class NativeChannel;

/// The fields of a system-defined platform event that carry a media key (on macOS, an NSEvent
/// of type NSEventTypeSystemDefined). Kept platform-neutral so the decoding is tested anywhere.
struct SystemDefinedEvent {
    qint64 type = 0;
    qint64 subtype = 0;
    qint64 data1 = 0;
};

/// Sends "togglePlayback" on `channel` when `event` is a press of the play/pause key: type 14,
/// subtype 8, key state 0x0A in bits 8–15 of data1, key code 16 in bits 16–31. The low byte
/// (the repeat flag among others) and the bits above 31 are not examined. Returns whether it
/// sent.
bool handleSystemDefinedEvent(const SystemDefinedEvent& event, NativeChannel& channel);
