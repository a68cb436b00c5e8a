#pragma once

#include <QObject>
#include <chrono>

/// A one-shot or periodic timer whose time source is a Clock.
class ClockTimer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void setSingleShot(bool singleShot) { singleShot_ = singleShot; }
    bool isSingleShot() const { return singleShot_; }

    /// (Re)starts the timer; a running timer restarts from now.
    virtual void start(std::chrono::milliseconds interval) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

Q_SIGNALS:
    void timeout();

private:
    bool singleShot_ = false;
};
