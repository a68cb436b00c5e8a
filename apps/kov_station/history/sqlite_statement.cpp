#include "history/sqlite_statement.h"

#include <sqlite3.h>

#include "history/song_history_store_error.h"

namespace {

[[noreturn]] void fail(sqlite3* db, const QString& sql) {
    throw SongHistoryStoreError(QStringLiteral("SQLite error %1: %2 (in \"%3\")")
                                    .arg(sqlite3_extended_errcode(db))
                                    .arg(QString::fromUtf8(sqlite3_errmsg(db)), sql.simplified()));
}

}  // namespace

SqliteStatement::SqliteStatement(sqlite3* db, const char* sql)
    : db_(db), sql_(QString::fromUtf8(sql)) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        fail(db_, sql_);
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(statement_);
}

SqliteStatement& SqliteStatement::bind(int index, qint64 value) {
    if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) {
        fail(db_, sql_);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    if (sqlite3_bind_text(statement_, index, utf8.constData(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        fail(db_, sql_);
    }
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, const std::optional<QString>& value) {
    if (!value) {
        if (sqlite3_bind_null(statement_, index) != SQLITE_OK) {
            fail(db_, sql_);
        }
        return *this;
    }
    return bind(index, *value);
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    // Read the message before reset() replaces it.
    const QString message = QStringLiteral("SQLite error %1: %2 (in \"%3\")")
                                .arg(sqlite3_extended_errcode(db_))
                                .arg(QString::fromUtf8(sqlite3_errmsg(db_)), sql_.simplified());
    sqlite3_reset(statement_);
    throw SongHistoryStoreError(message);
}

void SqliteStatement::run() {
    while (step()) {
    }
    reset();
}

QVariantMap SqliteStatement::row() const {
    QVariantMap values;
    const int count = sqlite3_column_count(statement_);
    for (int i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(statement_, i));
        switch (sqlite3_column_type(statement_, i)) {
            case SQLITE_INTEGER:
                values.insert(name, static_cast<qint64>(sqlite3_column_int64(statement_, i)));
                break;
            case SQLITE_FLOAT:
                values.insert(name, sqlite3_column_double(statement_, i));
                break;
            case SQLITE_TEXT:
                values.insert(name, columnText(i));
                break;
            case SQLITE_BLOB:
                values.insert(
                    name, QByteArray(static_cast<const char*>(sqlite3_column_blob(statement_, i)),
                                     sqlite3_column_bytes(statement_, i)));
                break;
            default:
                values.insert(name, QVariant());
                break;
        }
    }
    return values;
}

qint64 SqliteStatement::columnInt64(int column) const {
    return sqlite3_column_int64(statement_, column);
}

QString SqliteStatement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement_, column));
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}
