#pragma once

#include <QDBusAbstractAdaptor>
#include <QStringList>
#include <functional>

/// The root interface of the media-player service: who we are, and Raise/Quit for the desktop.
class MprisRootAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool CanSetFullscreen READ canSetFullscreen)
    Q_PROPERTY(bool Fullscreen READ fullscreen WRITE setFullscreen)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    /// `raise` brings the window up, `quit` ends the program; both run on the main thread.
    MprisRootAdaptor(QObject* service, std::function<void()> raise, std::function<void()> quit);

    bool canQuit() const { return true; }
    bool canRaise() const { return true; }
    bool canSetFullscreen() const { return false; }
    bool fullscreen() const { return false; }
    /// Fullscreen cannot be set: a client's request is ignored.
    void setFullscreen(bool) {}
    bool hasTrackList() const { return false; }
    QString identity() const { return QStringLiteral("KOV Station"); }
    QString desktopEntry() const;
    QStringList supportedUriSchemes() const { return {}; }
    QStringList supportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise();
    void Quit();

private:
    std::function<void()> raise_;
    std::function<void()> quit_;
};
