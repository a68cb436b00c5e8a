#pragma once
#include <QObject>

/// Whether the machine has a network at all. A source that cannot tell says online, so that
/// playback behaves as it would without one.
class NetworkReachability : public QObject {
    Q_OBJECT
public:
    ~NetworkReachability() override = default;

    virtual bool online() const = 0;

Q_SIGNALS:
    void onlineChanged(bool online);

protected:
    explicit NetworkReachability(QObject* parent = nullptr) : QObject(parent) {}
};
