/*
 * Sends an encoded loop to listeners as an endless live stream paced by the station clock.
 * Positions count bytes in the loop repeated without end: the edge is where the station is now,
 * and a listener's cursor is the next byte it needs, so serving means sending the range between
 * them and moving the cursor up. addListener() sends the head and the first burst, then tick()
 * carries on every 20 ms while listeners remain, with fault rules and ICY titles applied on the
 * way.
 */
#include "stream_mount.h"

#include <QRandomGenerator>
#include <QTcpSocket>
#include <algorithm>

#include "fault_controls.h"
#include "playlist.h"
#include "station_clock.h"

namespace {

// A listener that stops reading is dropped once it is this far behind, as a live server would.
constexpr qint64 maxQueuedBytes = 4 * 1024 * 1024;

}  // namespace

StreamMount::StreamMount(Settings settings, EncodedLoop loop, const StationClock& clock,
                         const Playlist& playlist, const FaultControls& faults, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      loop_(std::move(loop)),
      clock_(clock),
      playlist_(playlist),
      faults_(faults),
      joins_(settings_.joinSeed) {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &StreamMount::tick);
}

// Counts the frames elapsed, then turns that into whole loops plus a place in the table. At 44100
// Hz and 1152 samples per frame, one second gives 38.28, so frame 38; in a loop of 10 frames that
// is 3 loops plus the offset of frame 8. The result is thus a frame start, and times before zero
// map to 0.
qint64 StreamMount::streamOffsetAt(qint64 elapsedUs) const {
    const qint64 frames = loop_.frameOffsets.size();
    if (frames == 0 || elapsedUs <= 0) {
        return 0;
    }
    // Exact rational frame count: frame durations are not whole microseconds.
    const qint64 frame = elapsedUs * loop_.sampleRate / (qint64(loop_.samplesPerFrame) * 1'000'000);
    return (frame / frames) * loop_.bytes.size() + loop_.frameOffsets[frame % frames];
}

qint64 StreamMount::frameLengthAt(qint64 streamOffset) const {
    const qint64 size = loop_.bytes.size();
    if (size == 0) {
        return 1;
    }
    const qint64 at = streamOffset % size;
    // The first offset beyond `at` is the next frame's start; the last frame ends with the loop.
    // The result is at least 1 because addListener() uses it as the exclusive bound of a random
    // draw.
    const auto next = std::upper_bound(loop_.frameOffsets.begin(), loop_.frameOffsets.end(), at);
    return std::max<qint64>(1, (next == loop_.frameOffsets.end() ? size : *next) - at);
}

QByteArray StreamMount::icyBlock(const QString& title) {
    QByteArray text = "StreamTitle='" + title.toUtf8().replace('\'', "\\'") + "';";
    // 255 units of 16 bytes is the most that the single length byte can announce.
    text.truncate(255 * 16);
    // Rounds up to whole units: "Radio KOV" makes 24 bytes of text, so 2 units, 8 bytes of padding
    // and a 33-byte block with the length byte.
    const qsizetype units = (text.size() + 15) / 16;
    QByteArray block(1, char(units));
    block += text;
    block.append(units * 16 - text.size(), '\0');
    return block;
}

void StreamMount::addListener(QTcpSocket* socket, bool icy) {
    QByteArray head = "HTTP/1.0 200 OK\r\nContent-Type: " + settings_.mimeType +
                      "\r\nicy-name: Radio KOV (loopback)\r\nicy-description: station simulator"
                      "\r\nicy-genre: Various\r\nicy-pub: 0\r\nicy-br: " +
                      QByteArray::number(settings_.bitrateKbps) +
                      "\r\nicy-url: http://127.0.0.1/\r\nCache-Control: no-cache, no-store"
                      "\r\nServer: station_sim\r\nConnection: close\r\n";
    if (icy) {
        // Announced only to listeners that get the blocks, as the client counts audio bytes from
        // the end of the head to find them.
        head += "icy-metaint: " + QByteArray::number(icyMetaInterval) + "\r\n";
    }
    head += "\r\n";
    socket->write(head);

    const qint64 nowUs = clock_.elapsedUs();
    Listener listener;
    listener.socket = socket;
    listener.icy = icy;
    // Within the first burstMs of the station's life this time is negative and the listener starts
    // at offset 0.
    const qint64 frame = streamOffsetAt(nowUs - settings_.burstMs * 1000);
    // For a frame of 417 bytes the draw adds 0 to 416, so the start stays inside that frame. The
    // seeded generator repeats the same draws for the same order of joins.
    listener.cursor = frame + qint64(joins_.bounded(quint64(frameLengthAt(frame))));
    listener.connectedAtMs = nowUs / 1000;
    listeners_.append(listener);
    // Sockets closed by the peer are dropped on the next tick; the burst goes out right away.
    serve(listeners_.last(), streamOffsetAt(nowUs));
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void StreamMount::tick() {
    // Taken from the clock, not from a count of ticks: a late tick sends a longer range and no
    // time is lost. All listeners are served up to the same edge.
    const qint64 edge = streamOffsetAt(clock_.elapsedUs());
    for (qsizetype i = 0; i < listeners_.size();) {
        if (serve(listeners_[i], edge)) {
            ++i;
        } else {
            // The next listener moves into slot i, so the index stays put.
            listeners_.removeAt(i);
        }
    }
    if (listeners_.isEmpty()) {
        timer_.stop();
    }
}

bool StreamMount::serve(Listener& listener, qint64 edge) {
    QTcpSocket* socket = listener.socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
        return false;
    }
    // At 128 kbit/s, or 16000 bytes a second, 4 MiB is roughly 262 s of unread audio.
    if (socket->bytesToWrite() > maxQueuedBytes) {
        socket->abort();
        socket->deleteLater();
        return false;
    }
    const std::optional<FaultControls::MountRule> rule = faults_.mountRule(settings_.path);
    const bool triggered =
        rule && clock_.elapsedMs() >= FaultControls::triggerAtMs(*rule, listener.connectedAtMs);
    // Tested before the edge check, so the close does not wait for new audio. The return value
    // makes the caller drop the listener.
    if (triggered && rule->kind == FaultControls::MountFault::close) {
        socket->disconnectFromHost();
        return false;
    }
    if (edge <= listener.cursor) {
        return true;
    }
    if (triggered && rule->kind == FaultControls::MountFault::stall) {
        // Time passes without data; the cursor stays, so the backlog grows like a frozen source.
        return true;
    }
    // An empty loop never gets here: its edge and cursor both stay 0, which also keeps
    // streamBytes() from dividing by a zero size.
    QByteArray bytes = streamBytes(listener.cursor, edge);
    listener.cursor = edge;
    if (triggered && rule->kind == FaultControls::MountFault::garbage) {
        QRandomGenerator* random = QRandomGenerator::global();
        // Replaces the audio but not its length, and runs before the titles are woven in, so
        // metadata blocks stay readable and in place.
        for (char& byte : bytes) {
            byte = char(random->bounded(256));
        }
    }
    writeAudio(listener, std::move(bytes));
    return true;
}

// untilMeta counts audio bytes only and carries over between calls, so blocks stay 16000 audio
// bytes apart however the ticks slice the stream. A fresh listener sent 32000 bytes gets two
// blocks, the second right at the end.
void StreamMount::writeAudio(Listener& listener, QByteArray bytes) {
    if (!listener.icy) {
        listener.socket->write(bytes);
        return;
    }
    QByteArray out;
    out.reserve(bytes.size() + bytes.size() / icyMetaInterval * 64 + 64);
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype part = qMin<qint64>(listener.untilMeta, bytes.size() - at);
        out.append(bytes.constData() + at, part);
        at += part;
        listener.untilMeta -= part;
        if (listener.untilMeta == 0) {
            listener.untilMeta = icyMetaInterval;
            // The title goes out when it changes; an empty block otherwise, like live servers.
            const QString title = playlist_.streamTitle();
            if (title != listener.sentTitle) {
                listener.sentTitle = title;
                out += icyBlock(title);
            } else {
                out += '\0';
            }
        }
    }
    listener.socket->write(out);
}

QByteArray StreamMount::streamBytes(qint64 from, qint64 to) const {
    const qint64 size = loop_.bytes.size();
    QByteArray out;
    out.reserve(to - from);
    while (from < to) {
        // Copies up to the loop's end, then continues from its start: with a loop of 1000 bytes,
        // 900 to 2100 is copied as 100, 1000 and 100.
        const qint64 at = from % size;
        const qint64 part = qMin(to - from, size - at);
        out.append(loop_.bytes.constData() + at, part);
        from += part;
    }
    return out;
}
