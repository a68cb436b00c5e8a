#pragma once

#include <QByteArray>
#include <QtGlobal>

/// A complete HTTP answer as the metadata client judges it.
struct HttpAnswer {
    /// Larger bodies are refused (bodyTooLarge) so a broken server cannot exhaust memory.
    static constexpr qsizetype maxBodyBytes = 2 * 1024 * 1024;

    int status = 0;
    QByteArray contentType;  // the Content-Type header as sent; empty when absent
    QByteArray body;         // when bodyTooLarge, only the part received before giving up
    bool bodyTooLarge = false;
};
