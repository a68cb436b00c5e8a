#pragma once

class KovStationApp;
class NativeChannel;
class QWidget;

/// The desktop features that reach outside the window, wired to `root`, which owns them: the
/// media-player service on the session bus (Linux desktops' media keys and "what plays") and,
/// on macOS, the media-key monitors of `window`. Without a session bus the program runs on
/// without them; the service logs why.
void installDesktopFeatures(KovStationApp& root, QWidget& window, NativeChannel& channel);
