#include "player/preferences.h"

#include <cmath>

#include "diagnostics/traced_error.h"

std::unique_ptr<Preferences> Preferences::open() {
    auto settings =
        std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                    QStringLiteral("kov_station"), QStringLiteral("preferences"));
    if (settings->status() != QSettings::NoError) {
        throw TracedError(
            QStringLiteral("preferences store unreadable: %1").arg(settings->fileName()));
    }
    return std::make_unique<Preferences>(std::move(settings));
}

Preferences::Preferences(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat)) {}

Preferences::Preferences(std::unique_ptr<QSettings> settings) : settings_(std::move(settings)) {}

// The INI format keeps every value as text: "true"/"false" and numbers are told apart here.
std::optional<bool> Preferences::readBool(const QString& key) const {
    const QVariant value = settings_->value(key);
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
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
    settings_->setValue(key, value);
    settings_->sync();
    if (settings_->status() != QSettings::NoError) {
        throw TracedError(QStringLiteral("preference %1 not saved: %2 is not writable")
                              .arg(key, settings_->fileName()));
    }
}
