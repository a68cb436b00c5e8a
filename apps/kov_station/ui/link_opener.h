#pragma once

class QUrl;

/// Opens a web address outside the program (the default browser). The root hands the desktop's
/// one to the screens; tests hand one that records the address.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    /// Opens `url`; a failure is logged by the implementation.
    virtual void openLink(const QUrl& url) = 0;
};
