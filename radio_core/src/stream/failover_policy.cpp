#include "stream/failover_policy.h"

#include <stdexcept>
#include <utility>

FailoverPolicy::FailoverPolicy(QList<RadioEndpoint> endpoints) : endpoints_(std::move(endpoints)) {
    if (endpoints_.isEmpty()) {
        throw std::invalid_argument("FailoverPolicy needs at least one endpoint");
    }
}

const RadioEndpoint& FailoverPolicy::current() const {
    return endpoints_.at(currentIndex_);
}

const RadioEndpoint& FailoverPolicy::markFailureAndAdvance() {
    ++consecutiveFailures_;
    currentIndex_ = (currentIndex_ + 1) % endpoints_.size();
    return current();
}

void FailoverPolicy::markStablePlayback() {
    consecutiveFailures_ = 0;
}
