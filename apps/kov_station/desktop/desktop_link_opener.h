#pragma once

#include <QObject>

#include "ui/link_opener.h"

/// Opens web addresses in the desktop's default browser.
class DesktopLinkOpener final : public QObject, public LinkOpener {
    Q_OBJECT
public:
    using QObject::QObject;

    void openLink(const QUrl& url) override;
};
