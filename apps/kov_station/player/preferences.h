#pragma once
#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

/// The listener's preferences: typed values by key, written through at once.
///
/// A value stored under a key with another type reads as absent, so the caller's default
/// applies. Lives in QSettings' user scope: ~/.config/kov_station/preferences.ini on Linux.
class Preferences {
public:
    /// The per-user store; fails with TracedError when it cannot be read or written.
    static std::unique_ptr<Preferences> open();
    /// A store in the given file (tests).
    explicit Preferences(const QString& iniPath);
    explicit Preferences(std::unique_ptr<QSettings> settings);

    std::optional<bool> readBool(const QString& key) const;
    std::optional<double> readDouble(const QString& key) const;
    std::optional<QString> readString(const QString& key) const;

    void writeBool(const QString& key, bool value);
    void writeDouble(const QString& key, double value);
    void writeString(const QString& key, const QString& value);

    QString fileName() const { return settings_->fileName(); }

private:
    void write(const QString& key, const QVariant& value);

    std::unique_ptr<QSettings> settings_;
};
