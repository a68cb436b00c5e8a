#pragma once

#include <QPointer>
#include <QWidget>

class NativeChannel;

/// macOS only: local and global monitors for system-defined events (the media keys) that pass
/// each event to handleSystemDefinedEvent. The monitors live as long as this object and act only
/// while the window exists.
class MacMediaKeyBridge final {
public:
    MacMediaKeyBridge(QWidget& window, NativeChannel& channel);
    ~MacMediaKeyBridge();

    MacMediaKeyBridge(const MacMediaKeyBridge&) = delete;
    MacMediaKeyBridge& operator=(const MacMediaKeyBridge&) = delete;

private:
    QPointer<QWidget> window_;
    NativeChannel& channel_;
    void* localMonitor_ = nullptr;   // id, retained
    void* globalMonitor_ = nullptr;  // id, retained
};
