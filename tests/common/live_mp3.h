#pragma once
#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QString>

/// A tone as a live MP3 stream carries it: 128 kbit/s, no Xing header, no ID3 tags.
inline QByteArray encodeLiveMp3(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner",
                                            "-loglevel",
                                            "error",
                                            "-y",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=frequency=440:sample_rate=44100:duration=4",
                                            "-ac",
                                            "2",
                                            "-c:a",
                                            "libmp3lame",
                                            "-b:a",
                                            "128k",
                                            "-write_xing",
                                            "0",
                                            "-id3v2_version",
                                            "0",
                                            "-f",
                                            "mp3",
                                            path});
    if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0) {
        qWarning().noquote() << ffmpeg.readAllStandardError();
        return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
