/*
 * Forwards a desktop client's Raise and Quit to the callbacks given at construction.
 */
#include "mpris_root_adaptor.h"

#include "application_id.h"

MprisRootAdaptor::MprisRootAdaptor(QObject* service, std::function<void()> raise,
                                   std::function<void()> quit)
    : QDBusAbstractAdaptor(service), raise_(std::move(raise)), quit_(std::move(quit)) {}

QString MprisRootAdaptor::desktopEntry() const {
    return applicationId();
}

void MprisRootAdaptor::Raise() {
    // Calling an empty std::function throws, so without a callback the request does nothing.
    if (raise_) {
        raise_();
    }
}

void MprisRootAdaptor::Quit() {
    if (quit_) {
        quit_();
    }
}
