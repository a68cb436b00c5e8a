#pragma once

#include <QList>
#include <QUrl>

#include "ui/link_opener.h"

/// Keeps the addresses the screens ask to open instead of starting a browser.
class RecordingLinkOpener final : public LinkOpener {
public:
    void openLink(const QUrl& url) override { opened.append(url); }

    QList<QUrl> opened;
};
