#pragma once

#include <sqlite3.h>

#include <QString>
#include <QStringList>
#include <QVariant>
#include <stdexcept>

/// A second, direct connection to a history file, for building old versions and inspecting
/// what the store wrote.
class RawDatabase {
public:
    explicit RawDatabase(const QString& path) {
        if (sqlite3_open(path.toUtf8().constData(), &db_) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        // Like any other client it waits out the store's own short writes (an index merge
        // step follows each play).
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawDatabase() { sqlite3_close_v2(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void exec(const QString& sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string message = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(message + " in " + sql.toStdString());
        }
    }

    /// First column of every row, as text ("NULL" for NULL).
    QStringList column(const QString& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db_, sql.toUtf8().constData(), -1, &statement, nullptr) !=
            SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db_));
        }
        QStringList values;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            values << (sqlite3_column_type(statement, 0) == SQLITE_NULL
                           ? QStringLiteral("NULL")
                           : QString::fromUtf8(
                                 reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
        }
        sqlite3_finalize(statement);
        return values;
    }

    QString value(const QString& sql) { return column(sql).value(0); }

private:
    sqlite3* db_ = nullptr;
};
