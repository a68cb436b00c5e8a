#include "ui/track_menu.h"

#include <QAction>
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QMenu>
#include <QPoint>
#include <QUrl>

#include "l10n/app_localizations.h"
#include "player/track_lookup.h"
#include "text/remote_text.h"
#include "ui/link_opener.h"

namespace TrackMenu {

QMenu* popUp(QWidget* owner, const QPoint& globalPos, const QString& artist, const QString& title,
             LinkOpener& links) {
    if (trimWhiteSpace(title).isEmpty()) {
        return nullptr;
    }
    const AppLocalizations* texts = AppLocalizations::of(owner);
    if (texts == nullptr) {
        qWarning().noquote() << QStringLiteral("[ui] track menu not shown: no texts for ") +
                                    owner->metaObject()->className();
        return nullptr;
    }
    auto* menu = new QMenu(owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(texts->copyArtistAndTitle());
    copy->setObjectName(QLatin1String(copyActionName));
    QObject::connect(copy, &QAction::triggered, menu,
                     [text = TrackLookup::copiedText(artist, title)] {
                         QGuiApplication::clipboard()->setText(text);
                     });
    QAction* search = menu->addAction(texts->searchOnMusicBrainz());
    search->setObjectName(QLatin1String(searchActionName));
    QObject::connect(
        search, &QAction::triggered, menu,
        [&links, url = TrackLookup::musicBrainzSearchUrl(artist, title)] { links.openLink(url); });
    menu->popup(globalPos);
    return menu;
}

}  // namespace TrackMenu
