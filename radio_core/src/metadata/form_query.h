#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <utility>

using FormParameters = QList<std::pair<QString, QString>>;

/// `base` with its query set to `parameters`, in their order, encoded the
/// application/x-www-form-urlencoded way from UTF-8: letters, digits and "*-._" stay, a space
/// becomes "+", every other byte is %XX.
QUrl withFormQuery(QUrl base, const FormParameters& parameters);
