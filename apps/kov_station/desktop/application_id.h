#pragma once

#include <QString>

/// The application's id: the name of its desktop file (without ".desktop") and of its icon, as
/// the desktop and the media-player service know it.
inline QString applicationId() {
    return QStringLiteral("app.kovstation.kov_station");
}
