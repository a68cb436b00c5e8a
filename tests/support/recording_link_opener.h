#pragma once

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QList>
#include <QMenu>
#include <QUrl>

#include "ui/link_opener.h"

/// Keeps the addresses the screens ask to open instead of starting a browser.
class RecordingLinkOpener final : public LinkOpener {
public:
    void openLink(const QUrl& url) override { opened.append(url); }

    QList<QUrl> opened;
};

/// Triggers both actions of a track's menu (copy, then search) and says what differed from
/// `copied` on the clipboard and `searched` among the addresses asked for; empty when nothing.
inline QString triggerTrackMenu(QMenu* menu, const QString& copyCaption,
                                const QString& searchCaption, const QString& copied,
                                RecordingLinkOpener& links, const QUrl& searched) {
    auto* copy = menu->findChild<QAction*>(QStringLiteral("copyArtistAndTitle"));
    auto* search = menu->findChild<QAction*>(QStringLiteral("searchOnMusicBrainz"));
    if (copy == nullptr || search == nullptr) {
        return QStringLiteral("an action is missing");
    }
    if (copy->text() != copyCaption || search->text() != searchCaption) {
        return QStringLiteral("captions %1 / %2").arg(copy->text(), search->text());
    }
    QGuiApplication::clipboard()->clear();
    copy->trigger();
    if (QGuiApplication::clipboard()->text() != copied) {
        return QStringLiteral("copied %1").arg(QGuiApplication::clipboard()->text());
    }
    links.opened.clear();
    search->trigger();
    if (links.opened != QList<QUrl>{searched}) {
        return QStringLiteral("opened %1").arg(links.opened.value(0).toString());
    }
    return {};
}
