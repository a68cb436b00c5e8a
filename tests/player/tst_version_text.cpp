/*
 * Checks which text VersionText::read() picks for a build: the given version and revision, then
 * GIT_COMMIT, then the short hash of a git checkout found at or above a starting folder, and
 * otherwise nothing. initTestCase() makes the folders once and records the real hash and PATH.
 * Rows of read() then set up the environment they need, and cleanup() puts it back, so the rows do
 * not depend on their order.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "ci_skip.h"
#include "player/version_text.h"
#include "wait_for.h"

namespace {

// Stands for an absent result, so that it can be compared as text and is not confused with an
// empty string.
const QString none = QStringLiteral("<none>");
// Stands in the table for the hash of the commit made by initTestCase(), which is not a fixed
// value.
const QString hashToken = QStringLiteral("<hash>");
// Keeps a missing GIT_COMMIT apart from a blank one, which has a row of its own.
const QString unset = QStringLiteral("<unset>");

/// Runs git in `directory`; its standard output, trimmed, or none on failure.
std::optional<QString> git(const QString& directory, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(directory);
    // The identity, signing and branch settings are passed here so that the commit does not depend
    // on the user's git configuration. Git takes -c options before the subcommand, hence the
    // arguments come last.
    process.start(QStringLiteral("git"),
                  QStringList{"-c", "user.name=Test", "-c", "user.email=test@example.invalid", "-c",
                              "commit.gpgsign=false", "-c", "init.defaultBranch=main"} +
                      arguments);
    // The wait also returns false when git could not be started or runs for more than 60 s.
    if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << process.readAllStandardError();
        return std::nullopt;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // A short write counts as a failure. The file is closed on return, so git finds the full
    // content.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class TestVersionText : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString hash_;
    // PATH as it was at the start; cleanup() restores it.
    QByteArray path_;

    /// `root` followed by `levels` nested folders, created.
    QString below(const QString& root, int levels) {
        // below("repo", 2) gives repo/d0/d1, and 0 levels give the root itself.
        QString path = dir_.filePath(root);
        for (int level = 0; level < levels; ++level) {
            path += QStringLiteral("/d%1").arg(level);
        }
        QDir().mkpath(path);
        return path;
    }

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("git")).isEmpty()) {
            KOV_SKIP_OUTSIDE_CI("the git program is needed to make a checkout");
        }
        QVERIFY(dir_.isValid());
        // A checkout with one commit, a folder whose .git file points to it (as in a worktree),
        // one with a .git file git cannot read, one with no checkout at all, and a git that
        // prints a hash but fails.
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("repo")));
        const QString repo = dir_.filePath(QStringLiteral("repo"));
        QVERIFY(git(repo, {"init", "--quiet"}));
        QVERIFY(git(repo, {"commit", "--quiet", "--allow-empty", "-m", "first"}));
        hash_ = git(repo, {"rev-parse", "--short", "HEAD"}).value_or(QString());
        QVERIFY(!hash_.isEmpty());
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("linked")));
        QVERIFY(writeFile(dir_.filePath("linked/.git"),
                          "gitdir: " + dir_.filePath("repo/.git").toUtf8() + "\n"));
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("broken")));
        QVERIFY(writeFile(dir_.filePath("broken/.git"), "garbage\n"));
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("plain")));
        QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("bin")));
        QVERIFY(writeFile(dir_.filePath("bin/git"), "#!/bin/sh\necho deadbee\nexit 1\n"));
        // Without the execute permission the search of PATH would pass over this script and run
        // the real git, which would succeed.
        QVERIFY(QFile::setPermissions(dir_.filePath("bin/git"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        path_ = qgetenv("PATH");
    }

    void cleanup() {
        // Runs after a failed row too, so neither GIT_COMMIT nor the failing git reaches the next
        // one.
        qunsetenv("GIT_COMMIT");
        qputenv("PATH", path_);
    }

    void read_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<QString>("environment");  // GIT_COMMIT, or <unset>
        QTest::addColumn<QString>("root");         // the search starts `depth` folders below
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("failingGit");  // a git that prints a hash and exits with 1
        QTest::addColumn<QString>("expected");

        struct Row {
            const char* tag;
            QString version, revision, environment, root;
            // The search covers the starting folder and seven parents: 7 levels below repo finds
            // the checkout, 8 does not. Rows in plain start 8 levels down, so the search ends
            // before it leaves the temporary folder and cannot meet a checkout around it.
            int depth;
            bool failingGit;
            QString expected;
        };
        // clang-format off
        const Row rows[] = {
            {"both texts, trimmed",           " 1.0.0+1 ", "abc1234\n", unset, "plain", 8, false,
                                              "1.0.0+1 (abc1234)"},
            {"only the hash",                 "  ", "abc1234", unset, "plain", 8, false, "abc1234"},
            {"only the version",              "1.0.0+1", "", unset, "plain", 8, false, "1.0.0+1"},
            {"build texts before GIT_COMMIT", "1.0.0+1", "", "fedcba9", "repo", 0, false,
                                              "1.0.0+1"},
            {"GIT_COMMIT, trimmed",           "", "", "  fedcba9 ", "plain", 8, false, "fedcba9"},
            {"GIT_COMMIT before checkout",    "", "", "fedcba9", "repo", 0, false, "fedcba9"},
            {"blank GIT_COMMIT, no checkout", "", "", "   ", "plain", 8, false, none},
            {"checkout here",                 "", "", unset, "repo", 0, false, hashToken},
            {"checkout 7 levels up",          "", "", unset, "repo", 7, false, hashToken},
            {"checkout 8 levels up",          "", "", unset, "repo", 8, false, none},
            {".git is a file",                "", "", unset, "linked", 3, false, hashToken},
            {"git fails on the .git file",    "", "", unset, "broken", 2, false, none},
            {"git prints but fails",          "", "", unset, "repo", 1, true, none},
        };
        // clang-format on
        for (const Row& row : rows) {
            QTest::newRow(row.tag) << row.version << row.revision << row.environment << row.root
                                   << row.depth << row.failingGit << row.expected;
        }
    }
    void read() {
        QFETCH(QString, version);
        QFETCH(QString, revision);
        QFETCH(QString, environment);
        QFETCH(QString, root);
        QFETCH(int, depth);
        QFETCH(bool, failingGit);
        QFETCH(QString, expected);

        if (failingGit) {
            // The script's folder goes in front, so it is found before the real git. Its row
            // starts inside a valid checkout and expects no text: the deadbee it prints must be
            // dropped because it exits with 1.
            qputenv("PATH", dir_.filePath(QStringLiteral("bin")).toUtf8() + ':' + path_);
        }
        if (environment != unset) {
            qputenv("GIT_COMMIT", environment.toUtf8());
        } else {
            qunsetenv("GIT_COMMIT");
        }
        const std::optional<QString> text =
            awaitBlocking(VersionText::read(version, revision, below(root, depth)));
        QCOMPARE(text.value_or(none), expected == hashToken ? hash_ : expected);
    }
};

QTEST_GUILESS_MAIN(TestVersionText)
#include "tst_version_text.moc"
