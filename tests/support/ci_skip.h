#pragma once

#include <QtGlobal>
#include <QtTest>

namespace kov::test {

// The CI run exports CI=true; there the setup script guarantees the tools, sound server,
// bus and tray a suite needs, so missing one is a failure rather than a skip.
inline bool runningInCi() {
    const QByteArray value = qgetenv("CI").trimmed().toLower();
    return !value.isEmpty() && value != "0" && value != "false";
}

}  // namespace kov::test

// Skips with the reason outside CI; fails with it in CI.
#define KOV_SKIP_OUTSIDE_CI(reason)                                                 \
    do {                                                                            \
        if (::kov::test::runningInCi()) {                                           \
            QFAIL(qPrintable(QStringLiteral("missing in CI: ") + QString(reason))); \
        }                                                                           \
        QSKIP(qPrintable(QString(reason)));                                         \
    } while (false)
