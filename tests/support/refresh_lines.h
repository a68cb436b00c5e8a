#pragma once
// Reading the model's metadata refreshes from its log lines.
#include <QString>
#include <QStringList>
#include <algorithm>

/// The refresh started with `trigger` has logged its last line: done, failed, or dropped for a
/// newer one (the start's two refreshes often give way to each other).
inline bool refreshEnded(const QStringList& lines, const QString& trigger) {
    const QString done = QStringLiteral("[metadata] refresh done trigger=%1 ").arg(trigger);
    const QString failed = QStringLiteral("[metadata] refresh failed trigger=%1 ").arg(trigger);
    const QString dropped = QStringLiteral("[metadata] refresh dropped trigger=%1:").arg(trigger);
    return std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) {
        return line.startsWith(done) || line.startsWith(failed) || line.startsWith(dropped);
    });
}
