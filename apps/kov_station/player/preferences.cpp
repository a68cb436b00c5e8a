/*
 * Keeps typed settings in one INI-backed QSettings object that the class owns. Opening starts with
 * a parse check: a file that fails it is renamed and an empty store takes its path, and a status
 * other than NoError after that ends in a TracedError. Reads turn the stored value back into a
 * type or give nothing. The typed writes meet in one function, which syncs at once and remembers
 * the keys whose failure was already logged.
 */
#include "player/preferences.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "diagnostics/traced_error.h"

namespace {

QString statusName(QSettings::Status status) {
    switch (status) {
        case QSettings::NoError:
            return QStringLiteral("NoError");
        case QSettings::AccessError:
            return QStringLiteral("AccessError");
        case QSettings::FormatError:
            return QStringLiteral("FormatError");
    }
    return QStringLiteral("unknown");
}

}  // namespace

std::unique_ptr<Preferences> Preferences::open() {
    // Serves only to learn the path QSettings derives from this scope and these names. The store
    // itself is opened by openFile, so it gets the same parse check as a path given by hand.
    const QSettings locator(QSettings::IniFormat, QSettings::UserScope,
                            QStringLiteral("kov_station"), QStringLiteral("preferences"));
    return openFile(locator.fileName());
}

std::unique_ptr<Preferences> Preferences::openFile(const QString& iniPath, const QDateTime& now) {
    auto settings = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    // QSettings parses an INI file on construction, so the status already tells about the content
    // before the first read.
    if (settings->status() == QSettings::FormatError) {
        // The object goes first, so that it no longer works on the file while that is renamed.
        settings.reset();
        const QString stem =
            iniPath + QStringLiteral(".broken-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // QFile::rename does not overwrite an existing file, so a free name is needed. Counting
        // starts at 2: a second broken file within the same second gets the stem plus "-2", a
        // third "-3".
        QString aside = stem;
        for (int n = 2; QFileInfo::exists(aside); ++n) {
            aside = stem + QStringLiteral("-%1").arg(n);
        }
        if (!QFile::rename(iniPath, aside)) {
            throw TracedError(
                QStringLiteral("preferences file %1 is unreadable and cannot be moved aside")
                    .arg(iniPath));
        }
        qWarning().noquote() << QStringLiteral(
                                    "[preferences] unreadable file moved aside as %1; starting "
                                    "with defaults")
                                    .arg(aside);
        settings = std::make_unique<QSettings>(iniPath, QSettings::IniFormat);
    }
    // Catches an access error of the first store as well as whatever went wrong with the fresh
    // one.
    if (settings->status() != QSettings::NoError) {
        throw TracedError(QStringLiteral("preferences store unreadable: %1 (%2)")
                              .arg(iniPath, statusName(settings->status())));
    }
    return std::make_unique<Preferences>(std::move(settings));
}

Preferences::Preferences(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

// Takes ownership. The pointer must not be null, as the methods use it without a check.
Preferences::Preferences(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

// The INI format keeps every value as text: "true"/"false" and numbers are told apart here.
std::optional<bool> Preferences::readBool(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    // The match is exact: "TRUE", "1" or a missing key, whose text is empty, all give none.
    const QString text = value.toString();
    if (text == QLatin1String("true")) {
        return true;
    }
    if (text == QLatin1String("false")) {
        return false;
    }
    return std::nullopt;
}

std::optional<double> Preferences::readDouble(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (value.typeId() == QMetaType::Double) {
        return value.toDouble();
    }
    // Stops a missing key, which is an invalid QVariant, and also a hand-edited 0,7: QSettings
    // reads an unquoted comma as a list separator and returns a string list.
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    bool ok = false;
    const double number = value.toString().toDouble(&ok);
    if (!ok || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<QString> Preferences::readString(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString();
}

void Preferences::writeBool(const QString& key, bool value) {
    write(key, value);
}

void Preferences::writeDouble(const QString& key, double value) {
    write(key, value);
}

void Preferences::writeString(const QString& key, const QString& value) {
    write(key, value);
}

void Preferences::write(const QString& key, const QVariant& value) {
    // Kept in memory even when the disk refuses it: the control the listener used still holds.
    settings_->setValue(key, value);
    // setValue alone may leave the write for later; syncing now makes the status below speak for
    // this write.
    settings_->sync();
    const QSettings::Status status = settings_->status();
    if (status == QSettings::NoError) {
        failedKeys_.remove(key);
        return;
    }
    // A slider that writes many values under one key logs one line, not one per value, until a
    // write of that key returns NoError.
    if (!failedKeys_.contains(key)) {
        failedKeys_.insert(key);
        qWarning().noquote()
            << QStringLiteral("[preferences] write failed key=%1: %2").arg(key, statusName(status));
    }
}
