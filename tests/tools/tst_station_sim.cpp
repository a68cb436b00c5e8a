// The simulator as the demo and the whole-program tests use it: a separate process on a
// loopback port, spoken to over HTTP only.
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "live_stream.h"
#include "tone_sequence.h"

// Starts the simulator once for the whole run, learns its port from what it prints, and then
// checks streams, lookups and fault controls against that one process. Endless streams go through
// Capture, which gathers bytes with their arrival times while the event loop turns, so tests must
// wait with the QTRY macros before judging it. Answers that end go through fetch, which waits for
// the station to close the connection. Audio content is judged by piping captured bytes through
// ffprobe and ffmpeg. Faults set in the station outlast a request, so they are cleared after every
// test row.
Q_DECLARE_METATYPE(LiveStream::Codec)

namespace {

// These lengths are handed to the simulator on its command line and used again in the
// expectations, so both sides change together. The loop must stay more than twice as long as the
// clock window in mountStreamsLive.
constexpr int loopSeconds = 20;
constexpr int trackSeconds = 2;
// Also decides how long initTestCase waits, since a burst can only reach back into time the
// station has already run.
constexpr int burstSeconds = 2;

/// One raw HTTP exchange on its own socket, with the time each byte arrived.
class Capture {
public:
    // Only queues the connection and the request; nothing is sent or received until the caller
    // lets the event loop run. The read handler keeps `this`, which stays valid because the socket
    // member makes the class impossible to copy or move.
    Capture(quint16 port, const QByteArray& path, bool icy) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] {
            wire_ += socket_.readAll();
            if (bodyStart_ < 0) {
                // The blank line may arrive split over two reads, so the search runs over
                // everything received so far and not just the newest piece.
                const qsizetype end = wire_.indexOf("\r\n\r\n");
                if (end >= 0) {
                    bodyStart_ = end + 4;
                    // Time zero for every measurement is the moment the complete head was seen,
                    // not the moment of connecting.
                    clock_.start();
                }
            }
            // Runs for the read that completes the head too, so the list has an entry from then
            // on, with a total of 0 if no body byte came along.
            if (bodyStart_ >= 0) {
                arrivals_.append({clock_.elapsed(), wire_.size() - bodyStart_});
            }
        });
        QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (icy) {
            request += "Icy-MetaData: 1\r\n";
        }
        socket_.write(request + "\r\n");
    }

    // Until the blank line has come this is everything received, so an empty head means that not a
    // single byte arrived.
    QByteArray head() const { return bodyStart_ < 0 ? wire_ : wire_.left(bodyStart_ - 4); }
    QByteArray body() const { return bodyStart_ < 0 ? QByteArray() : wire_.mid(bodyStart_); }
    bool hasBody() const { return bodyStart_ >= 0; }
    // Takes the second word of the status line: "HTTP/1.1 503 ..." gives 503. With no answer there
    // is no second word and the result is 0.
    int status() const { return head().split(' ').value(1).toInt(); }
    // Compares names without regard to case and returns the first match; trimming also drops the
    // carriage return left by splitting at newlines. A missing header and an empty one both give
    // an empty array.
    QByteArray header(const QByteArray& name) const {
        for (const QByteArray& line : head().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
                return line.mid(colon + 1).trimmed();
            }
        }
        return {};
    }
    /// Body bytes received by `ms` after the head.
    qint64 bytesBy(qint64 ms) const {
        qint64 bytes = 0;
        // Entries are in order of time and hold running totals, so the last one that is not too
        // late wins. With entries (0, 500), (90, 900) and (210, 1300), asking for 200 ms gives
        // 900.
        for (const auto& [at, total] : arrivals_) {
            if (at <= ms) {
                bytes = total;
            }
        }
        return bytes;
    }
    // Stays 0 until the head is complete, so a wait for a given age cannot pass on a connection
    // that was never answered.
    qint64 sinceHeadMs() const { return clock_.isValid() ? clock_.elapsed() : 0; }
    /// Milliseconds since the last body bytes came (since the head when none came yet).
    qint64 quietMs() const {
        return arrivals_.isEmpty() ? sinceHeadMs() : clock_.elapsed() - arrivals_.last().first;
    }
    // True after the station closes an open connection and also after a connection attempt fails;
    // the constructor has already left this state by starting to connect.
    bool closed() const { return socket_.state() == QAbstractSocket::UnconnectedState; }

private:
    QTcpSocket socket_;
    QByteArray wire_;
    qsizetype bodyStart_ = -1;
    QElapsedTimer clock_;
    QList<std::pair<qint64, qint64>> arrivals_;
};

/// Runs a program to its end while the event loop keeps turning.
QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(10'000)) {
        return {};
    }
    process.write(input);
    // The tools read from standard input until it ends; without closing it they would wait for
    // more data and run into the timeout. Qt closes the channel only once the queued input is
    // written.
    process.closeWriteChannel();
    QByteArray output;
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                     [&] { output += process.readAllStandardOutput(); });
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30'000)) {
        return {};
    }
    // Picks up what arrived before the handler was connected or after its last call.
    output += process.readAllStandardOutput();
    return output;
}

// Gives the bare codec name, such as "mp3", or an empty string when ffprobe finds no stream or
// does not run.
QString probeCodec(const QByteArray& data) {
    return QString::fromUtf8(
               runTool(QStringLiteral("ffprobe"),
                       {QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name"),
                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), QStringLiteral("-")},
                       data))
        .trimmed();
}

// Lets ffmpeg mix down to one channel and resample, so sample n lies at n / sampleRate seconds
// from the first decoded audio.
QList<qint16> decodeMono(const QByteArray& data, int sampleRate) {
    const QByteArray pcm =
        runTool(QStringLiteral("ffmpeg"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                 QStringLiteral("-"), QStringLiteral("-ac"), QStringLiteral("1"),
                 QStringLiteral("-ar"), QString::number(sampleRate), QStringLiteral("-f"),
                 QStringLiteral("s16le"), QStringLiteral("-")},
                data);
    QList<qint16> samples(pcm.size() / 2);
    // The samples are little-endian 16-bit and copied as they are, which presumes a host of the
    // same byte order. An odd last byte is dropped by the halving above.
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    return samples;
}

/// Audio bytes and metadata blocks of an ICY body; false when a block is malformed.
bool splitIcy(const QByteArray& body, QByteArray* audio, QList<QByteArray>* blocks) {
    qsizetype at = 0;
    while (at < body.size()) {
        const qsizetype part = qMin<qsizetype>(16000, body.size() - at);
        *audio += body.mid(at, part);
        at += part;
        if (at >= body.size()) {
            break;
        }
        // The length byte counts units of 16 bytes. With a value of 2 at offset 16000, the block
        // takes offsets 16001 to 16032 and audio goes on at 16033; a value of 0 means an empty
        // block and audio from 16001. The uchar cast keeps values above 127 from turning negative.
        const qsizetype length = uchar(body[at]) * 16;
        if (at + 1 + length > body.size()) {
            break;  // cut off by the end of the capture
        }
        const QByteArray block = body.mid(at + 1, length);
        if (length > 0 && !block.startsWith("StreamTitle='")) {
            return false;
        }
        // Empty blocks are listed as well, so the number of entries equals the number of complete
        // intervals passed.
        blocks->append(block);
        at += 1 + length;
    }
    return true;
}

}  // namespace

class TestStationSim : public QObject {
    Q_OBJECT

private:
    // Declared before the process so that it is destroyed after it: the simulator is gone before
    // its cache directory is removed.
    QTemporaryDir scratch_;
    QProcess sim_;
    // Grows piece by piece, because the line naming the port need not arrive in one read.
    QByteArray simOutput_;
    quint16 port_ = 0;

    QUrl url(const QString& pathAndQuery) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery));
    }

    /// A whole (non-stream) answer: status line and body.
    std::pair<int, QByteArray> fetch(const QByteArray& method, const QByteArray& target) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        socket.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        QByteArray wire;
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket,
                         [&] { wire += socket.readAll(); });
        if (!QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; },
                             10'000)) {
            return {0, {}};
        }
        wire += socket.readAll();
        const qsizetype end = wire.indexOf("\r\n\r\n");
        if (end < 0) {
            return {0, {}};
        }
        return {wire.split(' ').value(1).toInt(), wire.mid(end + 4)};
    }

    // The status is not checked: an answer that is not a JSON object comes back as an empty
    // object.
    QJsonObject nowPlaying() {
        return QJsonDocument::fromJson(fetch("GET", "/player/getRds").second).object();
    }

    // Gives -1 when the clock cannot be read, which keeps the start-up wait polling.
    qint64 stationElapsedMs() {
        return QJsonDocument::fromJson(fetch("GET", "/control/status").second)
            .object()
            .value(QStringLiteral("elapsedMs"))
            .toInteger(-1);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(scratch_.isValid());
        connect(&sim_, &QProcess::readyReadStandardOutput, this,
                [this] { simOutput_ += sim_.readAllStandardOutput(); });
        sim_.setProcessChannelMode(QProcess::SeparateChannels);
        sim_.setReadChannel(QProcess::StandardOutput);
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the real
        // number is then read from the output.
        sim_.start(QStringLiteral(STATION_SIM_PATH),
                   {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--cache"),
                    scratch_.filePath(QStringLiteral("cache")), QStringLiteral("--loop-seconds"),
                    QString::number(loopSeconds), QStringLiteral("--track-seconds"),
                    QString::number(trackSeconds), QStringLiteral("--burst-seconds"),
                    QString::number(burstSeconds), QStringLiteral("--print-config"),
                    scratch_.filePath(QStringLiteral("station.ini")), QStringLiteral("--quiet")});
        static const QRegularExpression listening(
            QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"));
        QTRY_VERIFY_WITH_TIMEOUT(listening.match(QString::fromUtf8(simOutput_)).hasMatch(),
                                 120'000);
        port_ = quint16(listening.match(QString::fromUtf8(simOutput_)).captured(1).toUInt());
        // The burst reaches back two seconds: give the station that much history.
        QTRY_VERIFY(stationElapsedMs() > burstSeconds * 1000);
    }

    // Runs after every data row, also when a check has failed and left the test function early, so
    // a fault cannot leak into the next test.
    void cleanup() { QCOMPARE(fetch("POST", "/control/clear").first, 200); }

    void cleanupTestCase() {
        sim_.terminate();
        QTRY_COMPARE_WITH_TIMEOUT(sim_.state(), QProcess::NotRunning, 10'000);
        // The simulator has to handle the request to terminate and return 0 itself; a process that
        // simply dies from the signal counts as a crash exit.
        QCOMPARE(sim_.exitStatus(), QProcess::NormalExit);
        QCOMPARE(sim_.exitCode(), 0);
    }

    void configPointsAtSimulator() {
        QFile file(scratch_.filePath(QStringLiteral("station.ini")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port_);
        for (const char* key : {"streamHostingPrimary", "streamHostingSecondary", "operatorStreams",
                                "stationWeb", "operatorCovers", "musicBrainz", "coverArtArchive"}) {
            // Including the newline in the search makes the value exactly the base address, with
            // no path behind it.
            QVERIFY2(
                text.contains(QLatin1String(key) + QLatin1Char('=') + base + QLatin1Char('\n')),
                key);
        }
        QVERIFY(text.startsWith(QLatin1String(";")) || text.startsWith(QLatin1String("[urls]")));
    }

    void mountStreamsLive_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("codec");
        QTest::addColumn<int>("kbps");
        QTest::newRow("mp3 128") << QByteArray("/kov") << QByteArray("audio/mpeg")
                                 << QStringLiteral("mp3") << 128;
        QTest::newRow("aac 64") << QByteArray("/kov.aac") << QByteArray("audio/aac")
                                << QStringLiteral("aac") << 64;
        QTest::newRow("mp3 320") << QByteArray("/radiokov") << QByteArray("audio/mpeg")
                                 << QStringLiteral("mp3") << 320;
        QTest::newRow("mp3 192") << QByteArray("/radiokov192") << QByteArray("audio/mpeg")
                                 << QStringLiteral("mp3") << 192;
    }

    // Right format, a burst of about two seconds, then real-time pacing, and the audio on air
    // is the second of the loop the station clock says.
    void mountStreamsLive() {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, codec);
        QFETCH(int, kbps);
        // The station answers at some moment between these two readings of its clock.
        const qint64 askedAtMs = stationElapsedMs();
        Capture capture(port_, path, false);
        QTRY_VERIFY(capture.hasBody());
        const qint64 answeredByMs = stationElapsedMs();
        QCOMPARE(capture.status(), 200);
        QCOMPARE(capture.header("Content-Type"), contentType);
        QCOMPARE(capture.header("icy-br"), QByteArray::number(kbps));
        QVERIFY(capture.header("icy-metaint").isEmpty());
        // Both points of the pacing measurement, 1.5 and 4.5 seconds, must have passed before
        // bytes are counted.
        QTRY_VERIFY_WITH_TIMEOUT(capture.sinceHeadMs() >= 4500, 10'000);

        const double bytesPerSecond = kbps * 1000 / 8.0;
        // Starting at 1.5 seconds leaves the burst out. For 128 kbit/s the nominal rate is 16000
        // bytes/s, so 12800 to 19200 passes.
        const double paced = (capture.bytesBy(4500) - capture.bytesBy(1500)) / 3.0;
        QVERIFY2(paced > bytesPerSecond * 0.8 && paced < bytesPerSecond * 1.2,
                 qPrintable(QStringLiteral("%1 bytes/s").arg(paced)));
        // In seconds of this stream's own rate: the AAC encoder runs a little above nominal.
        const double burst = capture.bytesBy(200) / paced;
        QVERIFY2(burst > burstSeconds * 0.8 && burst < burstSeconds * 1.2,
                 qPrintable(QStringLiteral("burst %1 s").arg(burst)));

        const QByteArray firstSeconds = capture.body().left(qsizetype(bytesPerSecond * 3));
        QCOMPARE(probeCodec(firstSeconds), codec);

        const int sampleRate = 44100;
        const QList<ToneSequence::Segment> segments =
            ToneSequence(60).segments(decodeMono(capture.body(), sampleRate), sampleRate);
        // The capture starts one burst before the moment of connecting; check a whole second.
        const auto whole = std::find_if(segments.begin(), segments.end(), [](const auto& s) {
            return s.tone >= 0 && s.startMs > 0 && s.lengthMs >= 800;
        });
        QVERIFY(whole != segments.end());
        // The whole second began at the station's second `tone` (mod the loop), seen through the
        // answer window; a quarter second covers the tone detector's edges.
        const qint64 earliestMs = askedAtMs - burstSeconds * 1000 + whole->startMs - 250;
        const qint64 latestMs = answeredByMs - burstSeconds * 1000 + whole->startMs + 250;
        // The window is the answer delay plus half a second. If it grew to the length of the loop,
        // every tone would fit and the check would prove nothing.
        QVERIFY(latestMs - earliestMs < loopSeconds * 1000 / 2);
        const qint64 loopMs = loopSeconds * 1000;
        const qint64 toneMs = whole->tone * 1000;
        // The first moment at or after the earliest one when the station began that second.
        const qint64 began = earliestMs + ((toneMs - earliestMs) % loopMs + loopMs) % loopMs;
        const bool onAir = began <= latestMs;
        QVERIFY2(onAir,
                 qPrintable(QStringLiteral("tone %1 heard between %2 and %3 ms of station time")
                                .arg(whole->tone)
                                .arg(earliestMs)
                                .arg(latestMs)));
    }

    void listenersJoinMidFrame_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<LiveStream::Codec>("codec");
        QTest::newRow("mp3") << QByteArray("/kov") << LiveStream::Codec::mp3;
        QTest::newRow("aac") << QByteArray("/kov.aac") << LiveStream::Codec::aac;
    }

    // As on a live server, each listener gets the rest of the frame on air first, then whole
    // frames.
    void listenersJoinMidFrame() {
        QFETCH(QByteArray, path);
        QFETCH(LiveStream::Codec, codec);
        QList<qsizetype> joins;
        // Each round opens a new connection, and the one before is dropped at the end of its
        // round.
        for (int i = 0; i < 4; ++i) {
            Capture capture(port_, path, false);
            QTRY_VERIFY(capture.body().size() >= 8192);
            const QByteArray body = capture.body().left(8192);
            const qsizetype first = firstFrameRun(body, codec);
            QVERIFY2(first >= 0, body.left(32).toHex(' ').constData());
            // The rest of one frame before the first whole one (AAC frames differ in length).
            QVERIFY2(first < 2 * frameHeaderAt(body, first, codec).length,
                     qPrintable(QString::number(first)));
            joins << first;
        }
        // The offsets depend on the moment of joining, so they are not predictable; two different
        // values among the four are enough to show that joins are not aligned to frames.
        QVERIFY2(QSet<qsizetype>(joins.begin(), joins.end()).size() > 1,
                 "every listener joined at the same byte of a frame");
    }

    void icyMetadataOnlyWhenAsked_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("icy");
        QTest::newRow("mp3 asked") << QByteArray("/kov") << true;
        QTest::newRow("aac asked") << QByteArray("/kov.aac") << true;
        QTest::newRow("mp3 not asked") << QByteArray("/kov") << false;
        QTest::newRow("320 not asked") << QByteArray("/radiokov") << false;
    }

    void icyMetadataOnlyWhenAsked() {
        QFETCH(QByteArray, path);
        QFETCH(bool, icy);
        Capture capture(port_, path, icy);
        // At least three metadata intervals even at 64 kbit/s.
        QTRY_VERIFY_WITH_TIMEOUT(capture.body().size() > 3 * 16000 + 200, 15'000);
        if (!icy) {
            QVERIFY(capture.header("icy-metaint").isEmpty());
            QVERIFY(!capture.body().contains("StreamTitle="));
            return;
        }
        QCOMPARE(capture.header("icy-metaint"), QByteArray("16000"));
        QByteArray audio;
        QList<QByteArray> blocks;
        QVERIFY(splitIcy(capture.body(), &audio, &blocks));
        QVERIFY(blocks.size() >= 3);
        // The whole title first; empty blocks while it stays the same.
        QVERIFY2(blocks.first().startsWith("StreamTitle='"), blocks.first().constData());
        QVERIFY(!audio.contains("StreamTitle="));
        // Three intervals joined together: the codec is looked for across the places where
        // metadata was cut out.
        QVERIFY(!probeCodec(audio.left(48000)).isEmpty());
    }

    void nowPlayingRotates() {
        const QJsonObject first = nowPlaying();
        QVERIFY(first.contains(QStringLiteral("title")));
        QVERIFY(first.contains(QStringLiteral("author")));
        static const QRegularExpression hhmm(QStringLiteral("^\\d\\d:\\d\\d$"));
        QVERIFY(hhmm.match(first.value(QStringLiteral("date_time")).toString()).hasMatch());

        // Two changes: the second comes one track length after the first.
        QElapsedTimer timer;
        QJsonObject current = first;
        // The macro evaluates the expression repeatedly, and the assignment keeps the answer that
        // ended the wait for the next comparison.
        QTRY_VERIFY_WITH_TIMEOUT((current = nowPlaying()) != first, (trackSeconds + 1) * 1000);
        // Started at the first change seen, because the track playing when the test began was
        // already partly over. The 700 ms allowed below cover the polling and request times.
        timer.start();
        const QJsonObject second = current;
        QTRY_VERIFY_WITH_TIMEOUT((current = nowPlaying()) != second, (trackSeconds + 1) * 1000);
        QVERIFY2(qAbs(timer.elapsed() - trackSeconds * 1000) < 700,
                 qPrintable(QString::number(timer.elapsed())));
    }

    void playlistHasAnnouncementsAndDiacritics() {
        QSet<QString> seen;
        bool announcement = false;
        bool diacritics = false;
        static const QRegularExpression polish(QStringLiteral("[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]"));
        // A whole rotation of at least eight entries.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QJsonObject now = nowPlaying();
                const QString title = now.value(QStringLiteral("title")).toString();
                const QString author = now.value(QStringLiteral("author")).toString();
                seen.insert(author + QLatin1Char('/') + title);
                // An announcement is recognised by the station's name as the title together with
                // an empty author.
                announcement |= title == QLatin1String("Radio KOV") && author.isEmpty();
                diacritics |= polish.match(title + author).hasMatch();
                return seen.size() >= 8 && announcement && diacritics;
            }(),
            12 * trackSeconds * 1000);
    }

    void coverLookups_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<bool>("found");
        QTest::newRow("music database, known artist")
            << QByteArray(
                   "/ws/2/release?query=artist%3A%22Zesp%C3%B3%C5%82+Pogodny%22+AND+"
                   "release%3A%22%C5%81%C4%85ka+o+%C5%9Bwicie%22&fmt=json&limit=5")
            << true;
        QTest::newRow("music database, unknown artist")
            << QByteArray("/ws/2/release?query=artist%3A%22Nobody%22&fmt=json&limit=5") << false;
        QTest::newRow("cover service, known artist")
            << QByteArray(
                   "/covers.php?artist=Kapela+%C5%B9r%C3%B3d%C5%82o&title=%C5%BB%C3%B3%C5%82w")
            << true;
        QTest::newRow("cover service, unknown artist")
            << QByteArray("/covers.php?artist=Nobody&title=Song") << false;
    }

    // The answers lead to an image the way the player follows them.
    void coverLookups() {
        QFETCH(QByteArray, target);
        QFETCH(bool, found);
        const auto [status, body] = fetch("GET", target);
        // An unknown artist is answered with 200 and an empty list, not with an error status.
        QCOMPARE(status, 200);
        const QJsonDocument json = QJsonDocument::fromJson(body);
        QString imagePath;
        // The two services are told apart by the shape of the answer: an object with a list of
        // releases, or an array of entries. Text that is not JSON is neither and fails in the
        // second branch.
        if (json.isObject()) {
            const QJsonArray releases = json.object().value(QStringLiteral("releases")).toArray();
            QVERIFY(json.object().value(QStringLiteral("releases")).isArray());
            if (!releases.isEmpty()) {
                imagePath = QStringLiteral("/release/%1/front-500")
                                .arg(releases.first()[QStringLiteral("id")].toString());
            }
        } else {
            QVERIFY(json.isArray());
            if (!json.array().isEmpty()) {
                // The last element of the first match is itself an array of six values, and its
                // first two joined together make the image path.
                const QJsonArray entry = json.array().first().toArray().last().toArray();
                QCOMPARE(entry.size(), 6);
                imagePath = QLatin1Char('/') + entry[0].toString() + entry[1].toString();
            }
        }
        // Checks both directions: a known artist must lead to a path, and an unknown one must not.
        QCOMPARE(!imagePath.isEmpty(), found);
        if (!found) {
            return;
        }
        const auto [imageStatus, png] = fetch("GET", imagePath.toUtf8());
        QCOMPARE(imageStatus, 200);
        const QImage image = QImage::fromData(png, "PNG");
        // Data that does not decode as PNG gives a null image of size 0 by 0, so this also checks
        // the format.
        QCOMPARE(image.size(), QSize(500, 500));
    }

    void mountFaults_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::newRow("close") << QByteArray("close");
        QTest::newRow("stall") << QByteArray("stall");
        QTest::newRow("503") << QByteArray("503");
        QTest::newRow("refuse") << QByteArray("refuse");
        QTest::newRow("garbage") << QByteArray("garbage");
    }

    void mountFaults() {
        QFETCH(QByteArray, kind);
        // This listener must be streaming before the fault is set: the close, stall and garbage
        // rows are judged on it, while 503 and refuse are judged on the one opened afterwards.
        Capture before(port_, "/radiokov192", false);
        QTRY_VERIFY(before.hasBody());
        QCOMPARE(fetch("POST", "/control/fault?mount=/radiokov192&kind=" + kind + "&after=1").first,
                 200);
        const qint64 bytesAtFault = before.body().size();
        Capture after(port_, "/radiokov192", false);
        // A refused listener ends up closed without a head; the others have at least a complete
        // head, which is all hasBody asks for.
        QTRY_VERIFY(after.closed() || after.hasBody());

        // Each fault is waited for by what it does; the station applies it a second after it
        // was set.
        constexpr int faultWaitMs = 15'000;
        if (kind == "close") {
            QTRY_VERIFY_WITH_TIMEOUT(before.closed(), faultWaitMs);
            QVERIFY(before.body().size() > bytesAtFault);  // a second more before closing
        } else if (kind == "stall") {
            // A live mount sends every 20 ms: a second without bytes is the stall.
            QTRY_VERIFY_WITH_TIMEOUT(before.quietMs() >= 1000, faultWaitMs);
            QVERIFY(!before.closed());
            QVERIFY(before.body().size() > bytesAtFault);
        } else if (kind == "503") {
            QCOMPARE(after.status(), 503);
            // Listeners already on the mount keep listening.
            const qint64 heard = before.body().size();
            // 24000 bytes are one second of audio at 192 kbit/s.
            QTRY_VERIFY_WITH_TIMEOUT(before.body().size() > heard + 24'000, faultWaitMs);
            QVERIFY(!before.closed());
        } else if (kind == "refuse") {
            QVERIFY(after.closed());
            QVERIFY(after.head().isEmpty());
        } else if (kind == "garbage") {
            // A second of clean audio (less a margin), then noise long enough for the tail.
            const qint64 cleanEnd = bytesAtFault + (1000 - 200) * 192 / 8;
            const qint64 noiseFrom = bytesAtFault + (1000 + 200) * 192 / 8;
            QTRY_VERIFY_WITH_TIMEOUT(before.body().size() >= noiseFrom + 24'000, faultWaitMs);
            // Audio first, then noise: the tail no longer decodes as MP3 frames.
            QCOMPARE(probeCodec(before.body().left(cleanEnd)), QStringLiteral("mp3"));
            // 24000 bytes of 192 kbit/s audio hold about 38 frame headers; noise one at most.
            const QByteArray tail = before.body().mid(before.body().size() - 24000);
            QVERIFY(tail.count("\xFF\xFB") < 5);
            QVERIFY(before.body().left(24000).count("\xFF\xFB") > 30);
        }
        // Cleared here as well as in cleanup, because the recovery of the mount is part of this
        // test.
        QCOMPARE(fetch("POST", "/control/clear").first, 200);
        Capture cleared(port_, "/radiokov192", false);
        QTRY_VERIFY(cleared.hasBody());
        QCOMPARE(cleared.status(), 200);
    }

    void serviceFaults_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("json");
        QTest::addColumn<int>("minimumMs");
        // The kind is pasted into the query string as it is, so this row carries a second
        // parameter along with it.
        QTest::newRow("slow") << QByteArray("slow&ms=1500") << 200 << true << 1500;
        QTest::newRow("invalid json") << QByteArray("invalid-json") << 200 << false << 0;
        QTest::newRow("404") << QByteArray("404") << 404 << false << 0;
    }

    void serviceFaults() {
        QFETCH(QByteArray, kind);
        QFETCH(int, status);
        QFETCH(bool, json);
        QFETCH(int, minimumMs);
        QCOMPARE(fetch("POST", "/control/service?path=/player/getRds&kind=" + kind).first, 200);
        QElapsedTimer timer;
        timer.start();
        const auto [answerStatus, body] = fetch("GET", "/player/getRds");
        QCOMPARE(answerStatus, status);
        // Only a lower limit: the other rows pass 0 and accept any duration.
        QVERIFY(timer.elapsed() >= minimumMs);
        QJsonParseError error{};
        QJsonDocument::fromJson(body, &error);
        // Compared as a truth value, so the rows expecting broken JSON fail if the body parses.
        QCOMPARE(error.error == QJsonParseError::NoError, json);
        // Other services are not affected.
        QCOMPARE(fetch("GET", "/covers.php?artist=Nobody").first, 200);
    }

    void badControlsAreRefused_data() {
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<int>("status");
        QTest::newRow("unknown mount fault")
            << QByteArray("/control/fault?mount=/kov&kind=explode") << 400;
        QTest::newRow("unknown service fault")
            << QByteArray("/control/service?path=/player/getRds&kind=explode") << 400;
        QTest::newRow("negative delay")
            << QByteArray("/control/fault?mount=/kov&kind=close&after=-1") << 400;
        QTest::newRow("neither mount nor path") << QByteArray("/control/fault?kind=close") << 400;
        QTest::newRow("unknown control") << QByteArray("/control/explode") << 404;
    }

    void badControlsAreRefused() {
        QFETCH(QByteArray, target);
        QFETCH(int, status);
        QCOMPARE(fetch("POST", target).first, status);
        // A refused command must leave the mount streaming to new listeners.
        Capture capture(port_, "/kov", false);
        QTRY_VERIFY(capture.hasBody());
        QCOMPARE(capture.status(), 200);
    }
};

// Runs with a plain core application, so no display is needed; QImage decodes without one.
QTEST_GUILESS_MAIN(TestStationSim)
#include "tst_station_sim.moc"
