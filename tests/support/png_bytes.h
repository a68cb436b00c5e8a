#pragma once
// A picture as the bytes a cover service sends.
#include <QBuffer>
#include <QByteArray>
#include <QImage>

inline QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
