// The macOS side of the host: media keys through NSEvent monitors. Qt's own application
// delegate already ends the program when the last window closes and keeps restorable state
// secure, so only the media-key bridge is ours.
#import <AppKit/AppKit.h>

#include "desktop/mac_media_key_bridge.h"
#include "desktop/media_key_event.h"
#include "desktop/native_channel.h"

namespace {
constexpr NSEventMask systemDefinedMask = 0x4000;  // NSEventMaskSystemDefined

SystemDefinedEvent fieldsOf(NSEvent* event) {
    return SystemDefinedEvent{static_cast<qint64>(event.type), static_cast<qint64>(event.subtype),
                              static_cast<qint64>(event.data1)};
}
}  // namespace

MacMediaKeyBridge::MacMediaKeyBridge(QWidget& window, NativeChannel& channel)
    : window_(&window), channel_(channel) {
    QPointer<QWidget> weakWindow = window_;
    NativeChannel* target = &channel_;
    // Events for this application: decoded, then passed on unchanged.
    id local = [NSEvent
        addLocalMonitorForEventsMatchingMask:systemDefinedMask
                                     handler:^NSEvent*(NSEvent* event) {
                                       if (weakWindow) {
                                           handleSystemDefinedEvent(fieldsOf(event), *target);
                                       }
                                       return event;
                                     }];
    // Events for other applications, while this one is not active.
    id global = [NSEvent
        addGlobalMonitorForEventsMatchingMask:systemDefinedMask
                                      handler:^(NSEvent* event) {
                                        if (weakWindow) {
                                            handleSystemDefinedEvent(fieldsOf(event), *target);
                                        }
                                      }];
    // A monitor the system refuses is nil; the other one still works.
    localMonitor_ = local ? (__bridge_retained void*)local : nullptr;
    globalMonitor_ = global ? (__bridge_retained void*)global : nullptr;
}

MacMediaKeyBridge::~MacMediaKeyBridge() {
    for (void* monitor : {localMonitor_, globalMonitor_}) {
        if (monitor != nullptr) {
            [NSEvent removeMonitor:(__bridge_transfer id)monitor];
        }
    }
}
