#pragma once

#include "player/player_model.h"

class KovStationApp;
class NativeChannel;
class QWidget;

/// The desktop features that reach outside the window, wired to `root`, which owns them: the
/// media-player service on the session bus (Linux desktops' media keys and "what plays"), the
/// login manager's sleep lock while playing, the track notifications and, on macOS, the
/// media-key monitors of `window`. Without a session or system bus the program runs on without
/// them; each logs why.
void installDesktopFeatures(KovStationApp& root, QWidget& window, NativeChannel& channel);

/// `parts` with what the model hears from the desktop around it: the system's sleep and wake
/// from the login manager on the system bus (without that bus the listener logs why once and
/// playback runs as before).
PlayerModel::Parts withDesktopParts(PlayerModel::Parts parts);
