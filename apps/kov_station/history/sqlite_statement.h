#pragma once

#include <QString>
#include <QVariantMap>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

/// One prepared statement with positional parameters. Owned by HistoryDatabase, reused
/// across calls: bind, step, then reset() before the next use.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    SqliteStatement& bind(int index, qint64 value);
    SqliteStatement& bind(int index, const QString& value);
    SqliteStatement& bind(int index, const std::optional<QString>& value);

    /// True while a row is available; false when done. Throws on error.
    bool step();

    /// Steps to the end, for statements without results.
    void run();

    /// The current row, addressed by column name: INTEGER as qint64, TEXT as QString,
    /// REAL as double, BLOB as QByteArray, NULL as an invalid QVariant.
    QVariantMap row() const;

    qint64 columnInt64(int column) const;
    QString columnText(int column) const;

    void reset();

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
    QString sql_;
};
