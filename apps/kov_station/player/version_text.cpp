/*
 * Finds a version text by trying sources in turn: the stamped texts, an environment variable, then
 * git in a checkout around the start directory. The first that yields text wins, so a process is
 * started only when the others are empty. Failures on the git path end in nullopt rather than an
 * exception.
 */
#include "player/version_text.h"

#include <qcoro/qcoroprocess.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#ifndef KOV_BUILD_VERSION
// Lets the QStringLiteral below compile when the build passes no definition.
#define KOV_BUILD_VERSION ""
#endif
#ifndef KOV_BUILD_REVISION
#define KOV_BUILD_REVISION ""
#endif

QString VersionText::buildVersion() {
    return QStringLiteral(KOV_BUILD_VERSION);
}

QString VersionText::buildRevision() {
    return QStringLiteral(KOV_BUILD_REVISION);
}

namespace {

std::optional<QString> findCheckout(const QString& startDirectory) {
    QDir directory(startDirectory);
    // The start directory is the first of the 8 looked at, so the search reaches its seventh
    // parent.
    for (int level = 0; level < 8; ++level) {
        const QFileInfo git(directory.absolutePath() + QStringLiteral("/.git"));
        // In a linked worktree or a submodule, .git is a file that points to the real directory.
        if (git.isDir() || git.isFile()) {
            return directory.absolutePath();
        }
        const QString before = directory.absolutePath();
        // At the root there is no parent: either the move fails or the path stays the same, and
        // both end the search.
        if (!directory.cdUp() || directory.absolutePath() == before) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

}  // namespace

// The texts are taken by value because the coroutine suspends, and references to a caller's
// temporaries could dangle by then.
QCoro::Task<std::optional<QString>> VersionText::read(QString version, QString revision,
                                                      QString startDirectory) {
    version = version.trimmed();
    revision = revision.trimmed();
    if (!version.isEmpty() && !revision.isEmpty()) {
        co_return version + QStringLiteral(" (") + revision + QLatin1Char(')');
    }
    if (!revision.isEmpty()) {
        co_return revision;
    }
    if (!version.isEmpty()) {
        co_return version;
    }
    const QString fromEnvironment =
        QProcessEnvironment::systemEnvironment().value(QStringLiteral("GIT_COMMIT")).trimmed();
    if (!fromEnvironment.isEmpty()) {
        co_return fromEnvironment;
    }
    const std::optional<QString> checkout = findCheckout(startDirectory);
    if (!checkout) {
        co_return std::nullopt;
    }
    QProcess git;
    git.setWorkingDirectory(*checkout);
    auto process = qCoro(git);
    const bool started = co_await process.start(
        QStringLiteral("git"),
        {QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD")});
    if (!started) {
        co_return std::nullopt;
    }
    co_await process.waitForFinished(std::chrono::seconds(10));
    // The state decides, not the result of the wait. After 10 s git is killed and given up to 1 s,
    // in a blocking wait, to be gone before the QProcess is destroyed.
    if (git.state() != QProcess::NotRunning) {
        git.kill();
        git.waitForFinished(1000);
        co_return std::nullopt;
    }
    // An exit code means something only after a normal exit, so a crash is ruled out first. HEAD
    // without a commit, for one, gives a non-zero code.
    if (git.exitStatus() != QProcess::NormalExit || git.exitCode() != 0) {
        co_return std::nullopt;
    }
    const QString hash = QString::fromUtf8(git.readAllStandardOutput()).trimmed();
    if (hash.isEmpty()) {
        co_return std::nullopt;
    }
    co_return hash;
}
