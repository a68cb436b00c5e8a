#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QString>
#include <QTimer>

#include "tone_audio.h"

class FaultControls;
class Playlist;
class QTcpSocket;
class StationClock;

/// A live mount: every listener hears the station's "now" (the loop repeated, indexed by the
/// station clock), starting `burstMs` before it so players fill their buffers at once. As on a
/// live server, a listener joins mid-frame: at a byte drawn within the frame on air then.
class StreamMount : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 icyMetaInterval = 16000;

    struct Settings {
        QString path;         // "/kov"
        QByteArray mimeType;  // "audio/mpeg"
        int bitrateKbps = 128;
        qint64 burstMs = 2000;
        quint32 joinSeed = 1;  // seeds the draws of where in a frame listeners join
    };

    StreamMount(Settings settings, EncodedLoop loop, const StationClock& clock,
                const Playlist& playlist, const FaultControls& faults, QObject* parent = nullptr);

    const Settings& settings() const { return settings_; }
    int listenerCount() const { return int(listeners_.size()); }

    /// Sends the response head and takes the socket over; `icy` when the request asked for
    /// "Icy-MetaData: 1".
    void addListener(QTcpSocket* socket, bool icy);

    /// Position in the endless stream (loop after loop) of the frame on air at `elapsedUs`.
    qint64 streamOffsetAt(qint64 elapsedUs) const;
    /// Length of the frame that starts at `streamOffset`.
    qint64 frameLengthAt(qint64 streamOffset) const;
    /// The ICY block for `title`: a length byte (in 16-byte units) and the padded text.
    static QByteArray icyBlock(const QString& title);

private:
    struct Listener {
        QPointer<QTcpSocket> socket;
        qint64 cursor = 0;  // next stream offset to send
        bool icy = false;
        qint64 untilMeta = icyMetaInterval;
        QString sentTitle;
        qint64 connectedAtMs = 0;
    };

    void tick();
    /// False when the listener is gone or was closed by a fault.
    bool serve(Listener& listener, qint64 edge);
    void writeAudio(Listener& listener, QByteArray bytes);
    QByteArray streamBytes(qint64 from, qint64 to) const;

    Settings settings_;
    EncodedLoop loop_;
    const StationClock& clock_;
    const Playlist& playlist_;
    const FaultControls& faults_;
    QList<Listener> listeners_;
    QRandomGenerator joins_;
    QTimer timer_;
};
