/*
 * Turns a play's instant into its row label: the instant becomes local wall-clock fields, those
 * are relabelled as UTC, and ICU formatters fixed to GMT print them unchanged. The formatters are
 * cached per thread for the last locale asked for. Where ICU gives no formatter, a fixed Qt
 * pattern takes its place, so a label is still produced.
 */
#include "history/history_timestamp_label.h"

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <QDateTime>
#include <memory>

#include "history/now_playing_history_entry.h"

namespace {

QString toQString(const icu::UnicodeString& text) {
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

/// The formatters of one locale, built once: the generator loads CLDR data on every creation.
struct Formatters {
    QString localeName;
    std::unique_ptr<icu::SimpleDateFormat> date;
    std::unique_ptr<icu::SimpleDateFormat> time;
};

// Null on an ICU failure; format() then uses its fallback, so date and time can fail
// independently.
std::unique_ptr<icu::SimpleDateFormat> formatter(icu::DateTimePatternGenerator& generator,
                                                 const icu::Locale& locale, const char* skeleton) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString pattern =
        generator.getBestPattern(icu::UnicodeString(skeleton, -1, US_INV), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    // Fed local wall-clock fields as if they were UTC: ICU's own default zone is read once
    // per process and would miss the TZ changes that Qt follows.
    format->setTimeZone(*icu::TimeZone::getGMT());
    return format;
}

const Formatters& formattersFor(const QString& localeName) {
    thread_local Formatters cached;
    // When both are missing, the next call tries to build them again; if just one is missing, the
    // pair is kept until the locale changes.
    if (cached.localeName != localeName || (!cached.date && !cached.time)) {
        cached = Formatters{localeName, nullptr, nullptr};
        const icu::Locale locale(localeName.toUtf8().constData());
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        if (U_SUCCESS(status) && generator) {
            cached.date = formatter(*generator, locale, "yMd");
            cached.time = formatter(*generator, locale, "Hm");
        }
    }
    return cached;
}

QString format(const icu::SimpleDateFormat* format, const QDateTime& wallClockAsUtc,
               const QString& fallbackFormat) {
    if (!format) {
        return wallClockAsUtc.toString(fallbackFormat);
    }
    icu::UnicodeString text;
    format->format(static_cast<UDate>(wallClockAsUtc.toMSecsSinceEpoch()), text);
    return toQString(text);
}

}  // namespace

QString historyTimestampLabel(const NowPlayingHistoryEntry& entry, const QString& localeName) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(entry.playedAt(), Qt::LocalTime);
    // With local time two hours ahead of UTC, a play at 12:30 UTC has local fields 14:30; this
    // makes 14:30 UTC, which the GMT formatter prints as 14:30.
    const QDateTime wallClockAsUtc(local.date(), local.time(), Qt::UTC);
    const Formatters& formatters = formattersFor(localeName);
    // A reported time is shown exactly as stored, without locale formatting.
    const QString time =
        entry.reportedAt().isEmpty()
            ? format(formatters.time.get(), wallClockAsUtc, QStringLiteral("HH:mm"))
            : entry.reportedAt();
    return format(formatters.date.get(), wallClockAsUtc, QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral(" \u2022 ") + time;
}
