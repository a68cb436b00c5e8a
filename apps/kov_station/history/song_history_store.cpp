#include "history/song_history_store.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include "history/song_history_store_error.h"
#include "text/remote_text.h"

SongHistoryStore::SongHistoryStore(DirectoryProvider supportDirectory, QObject* parent)
    : QObject(parent),
      supportDirectory_(std::move(supportDirectory)),
      checkpointWorker_(QStringLiteral("history-checkpoint")),
      worker_(QStringLiteral("history-db")) {
    if (!supportDirectory_) {
        supportDirectory_ = [] {
            return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        };
    }
}

SongHistoryStore::~SongHistoryStore() = default;

QString SongHistoryStore::databasePath() {
    if (!databasePath_) {
        const QString support = supportDirectory_();
        if (support.isEmpty()) {
            throw SongHistoryStoreError(QStringLiteral("no application-support directory"));
        }
        databasePath_ = QDir(QDir(support).filePath(QStringLiteral("kov_station")))
                            .filePath(QStringLiteral("history.db"));
    }
    return *databasePath_;
}

template <typename F>
auto SongHistoryStore::withDatabase(F job)
    -> QCoro::Task<std::invoke_result_t<F&, HistoryDatabase&>> {
    const QString path = databasePath();
    const QString directory = QFileInfo(path).absolutePath();
    return worker_.run([this, path, directory, job = std::move(job)]() mutable {
        database_.open(directory, path);
        return job(database_);
    });
}

void SongHistoryStore::tidyAfterWrite() {
    // Queued behind the answer to the write: the index's merging and the log's copy take
    // their time between writes, not inside them.
    worker_.post([this] {
        try {
            database_.mergeIndexStep();
        } catch (const std::exception& error) {
            // Unmerged segments only slow searches a little; the next write tries again.
            qWarning().noquote() << QStringLiteral("[history] index merge failed: ") +
                                        QString::fromUtf8(error.what());
        }
    });
    checkpointSoon();
}

void SongHistoryStore::checkpointSoon() {
    if (!database_.takeCheckpointDue()) {
        return;
    }
    // Beside the writes, on a connection of its own: the next play is not held up by the copy.
    // Closed again at once (one is due every few dozen plays), so the program's open files stay
    // as they were.
    checkpointWorker_.post([this, path = databasePath()] {
        try {
            checkpointer_.checkpoint(path);
            checkpointer_.close();
        } catch (const std::exception& error) {
            checkpointer_.close();
            // The log keeps the data; a later write asks again.
            qWarning().noquote() << QStringLiteral("[history] checkpoint failed: ") +
                                        QString::fromUtf8(error.what());
        }
    });
}

QCoro::Task<QString> SongHistoryStore::resolveDatabasePath() {
    co_return databasePath();
}

QCoro::Task<> SongHistoryStore::close() {
    co_await worker_.run([this] { database_.close(); });
    // After the writer: a checkpoint it asked for has been queued by then.
    co_await checkpointWorker_.run([this] { checkpointer_.close(); });
}

QCoro::Task<qint64> SongHistoryStore::recordPlay(HistoryPlay play) {
    co_return co_await withDatabase([this, play = std::move(play)](HistoryDatabase& db) {
        const qint64 id = db.recordPlay(play);
        tidyAfterWrite();
        return id;
    });
}

QCoro::Task<> SongHistoryStore::updatePlay(qint64 id, HistoryPlay play) {
    co_await withDatabase([this, id, play = std::move(play)](HistoryDatabase& db) {
        db.updatePlay(id, play);
        tidyAfterWrite();
    });
}

QCoro::Task<QList<SongHistoryRecord>> SongHistoryStore::fetchRecent(qint64 limit) {
    co_return co_await withDatabase([limit](HistoryDatabase& db) { return db.fetchRecent(limit); });
}

QCoro::Task<QList<SongHistoryRecord>> SongHistoryStore::fetchAll() {
    // A negative LIMIT is no limit to SQLite.
    co_return co_await withDatabase([](HistoryDatabase& db) { return db.fetchRecent(-1); });
}

QCoro::Task<QList<SongHistoryRecord>> SongHistoryStore::search(QString text) {
    const quint64 number = ++*latestSearch_;
    const QString query = buildFtsQuery(text);
    if (query.isEmpty()) {
        co_return co_await fetchRecent(searchLimit);
    }
    co_return co_await withDatabase([query, number, latest = latestSearch_](HistoryDatabase& db) {
        return db.searchFts(query, searchLimit, [&] { return latest->load() != number; });
    });
}

QCoro::Task<QSet<QString>> SongHistoryStore::fetchLikedTrackKeys() {
    co_return co_await withDatabase([](HistoryDatabase& db) { return db.fetchLikedTrackKeys(); });
}

QCoro::Task<> SongHistoryStore::setLiked(QString trackKey, bool liked) {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    co_await withDatabase([this, trackKey = std::move(trackKey), liked, now](HistoryDatabase& db) {
        db.setLiked(trackKey, liked, now);
        checkpointSoon();
    });
}

QCoro::Task<> SongHistoryStore::clearHistory() {
    co_await withDatabase([this](HistoryDatabase& db) {
        db.clearHistory();
        checkpointSoon();
    });
}

QString SongHistoryStore::buildFtsQuery(const QString& text) {
    QStringList phrases;
    QString piece;
    auto finish = [&] {
        piece.remove(QLatin1Char('"'));
        // A NUL would end the query text early inside SQLite; as a separator it means what
        // the tokenizer makes of it anyway.
        piece.replace(QChar(0), QLatin1Char(' '));
        if (!piece.isEmpty() && phrases.size() < maxSearchWords) {
            const QString phrase = QLatin1Char('"') + piece + QStringLiteral("\"*");
            // The same phrase again narrows nothing.
            if (!phrases.contains(phrase)) {
                phrases << phrase;
            }
        }
        piece.clear();
    };
    for (const QChar c : text) {
        if (phrases.size() >= maxSearchWords) {
            break;
        }
        if (isWhiteSpace(c.unicode())) {
            finish();
        } else {
            piece.append(c);
        }
    }
    finish();
    return phrases.join(QStringLiteral(" AND "));
}
