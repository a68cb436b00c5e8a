#pragma once

#include <QList>

#include "stream/radio_endpoint.h"

/// Walks an endpoint order round-robin as connections fail.
class FailoverPolicy {
public:
    /// `endpoints` must not be empty.
    explicit FailoverPolicy(QList<RadioEndpoint> endpoints);

    const QList<RadioEndpoint>& endpoints() const { return endpoints_; }
    qint64 currentIndex() const { return currentIndex_; }
    qint64 consecutiveFailures() const { return consecutiveFailures_; }
    const RadioEndpoint& current() const;

    /// Counts the failure and moves to the next endpoint, wrapping after the last.
    const RadioEndpoint& markFailureAndAdvance();

    /// Resets the failure count; the current endpoint stays.
    void markStablePlayback();

private:
    QList<RadioEndpoint> endpoints_;
    qint64 currentIndex_ = 0;
    qint64 consecutiveFailures_ = 0;
};
