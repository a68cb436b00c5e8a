#pragma once
#include <qcoro/qcorotask.h>
#include <QString>
#include <optional>

/// The version text of the settings panel, e.g. "1.0.0+1 (3fa4c21)".
class VersionText {
public:
    /// The texts the build stamped in at configure time (empty when it had none).
    static QString buildVersion();
    static QString buildRevision();

    /// Version and revision as stamped; else the GIT_COMMIT variable; else the short hash of
    /// the checkout around `startDirectory` (at most 8 levels up) from `git rev-parse`. Never
    /// fails: anything that goes wrong gives none.
    static QCoro::Task<std::optional<QString>> read(QString version, QString revision,
                                                    QString startDirectory);
};
