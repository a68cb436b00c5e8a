#pragma once
// The system's sleep and the network's reachability as a test scripts them.
#include "player/network_reachability.h"
#include "player/system_sleep.h"

class FakeSystemSleep final : public SystemSleep {
public:
    void sleep() { Q_EMIT aboutToSleep(); }
    void wake() { Q_EMIT wokeUp(); }
};

/// Online until told otherwise; tells only changes, as the real source does.
class FakeNetworkReachability final : public NetworkReachability {
public:
    bool online() const override { return online_; }
    void setOnline(bool online) {
        if (online != online_) {
            online_ = online;
            Q_EMIT onlineChanged(online);
        }
    }

private:
    bool online_ = true;
};
