#pragma once
#include <QDateTime>
#include <QSet>
#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

/// The listener's preferences: typed values by key, written through at once.
///
/// A value stored under a key with another type reads as absent, so the caller's default
/// applies. Lives in QSettings' user scope: ~/.config/kov_station/preferences.ini on Linux.
/// A write that cannot reach the disk still holds for this run: the value reads back, and the
/// failure is logged once per key ("[preferences] write failed key=<key>: <status>").
class Preferences {
public:
    /// The per-user store (see openFile); fails with TracedError when it cannot be read.
    static std::unique_ptr<Preferences> open();
    /// The store in `iniPath`. A file QSettings cannot parse would refuse every write for good:
    /// it is moved aside as "<file>.broken-<yyyyMMdd-HHmmss>" (logged) and a fresh file is
    /// started. Fails with TracedError when the file can neither be read nor moved.
    static std::unique_ptr<Preferences> openFile(
        const QString& iniPath, const QDateTime& now = QDateTime::currentDateTime());
    /// A store in the given file, as it is (tests).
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
    QSet<QString> failedKeys_;  // logged already; cleared by the key's next good write
};
