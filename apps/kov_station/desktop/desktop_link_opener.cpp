/*
 * Passes a link to the desktop and logs a warning, with the address run through logSafe, when that
 * fails.
 */
#include "desktop/desktop_link_opener.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

#include "text/remote_text.h"

void DesktopLinkOpener::openLink(const QUrl& url) {
    if (!QDesktopServices::openUrl(url)) {
        qWarning().noquote() << QStringLiteral("[desktop] browser not opened for ") +
                                    logSafe(url.toString(QUrl::FullyEncoded));
    }
}
