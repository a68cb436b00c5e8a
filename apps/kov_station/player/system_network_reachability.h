#pragma once
#include "player/network_reachability.h"

/// Reachability from Qt's network information backend (NetworkManager, GLib's network
/// monitor, the platform's own). Only "disconnected" counts as offline: a local network may
/// still carry the stream. Without a backend it logs so once and stays online.
class SystemNetworkReachability final : public NetworkReachability {
    Q_OBJECT
public:
    explicit SystemNetworkReachability(QObject* parent = nullptr);

    bool online() const override { return online_; }

private:
    void setOnline(bool online);

    bool online_ = true;
};
