#include <sqlite3.h>

#include <QTest>

// The history index relies on FTS5 with contentless_delete, which needs SQLite 3.43.
class TestSqliteBuild : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void versionIsNewEnough() {
        QVERIFY2(sqlite3_libversion_number() >= 3043000, sqlite3_libversion());
    }

    void contentlessDeleteWorks() {
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
        const char* script =
            "CREATE VIRTUAL TABLE t USING fts5(a, content='', contentless_delete=1,"
            " tokenize='unicode61');"
            "INSERT INTO t(rowid, a) VALUES (1, 'Zażółć gęślą jaźń');"
            "DELETE FROM t WHERE rowid = 1;"
            "INSERT INTO t(rowid, a) VALUES (2, 'zazolc');";
        char* error = nullptr;
        const int rc = sqlite3_exec(db, script, nullptr, nullptr, &error);
        const QString message = error ? QString::fromUtf8(error) : QString();
        sqlite3_free(error);
        QVERIFY2(rc == SQLITE_OK, qPrintable(message));

        sqlite3_stmt* statement = nullptr;
        QCOMPARE(
            sqlite3_prepare_v2(db, "SELECT rowid FROM t WHERE t MATCH ?", -1, &statement, nullptr),
            SQLITE_OK);
        sqlite3_bind_text(statement, 1, "zazolc", -1, SQLITE_STATIC);
        QCOMPARE(sqlite3_step(statement), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(statement, 0), 2);
        QCOMPARE(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
};

QTEST_GUILESS_MAIN(TestSqliteBuild)
#include "tst_sqlite_build.moc"
