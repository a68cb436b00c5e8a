#pragma once

#include <QString>
#include <QStringView>

/// White space as ECMAScript regular expressions and String.trim see it: tab, line feed,
/// vertical tab, form feed, carriage return, the Zs spaces, U+2028, U+2029 and U+FEFF.
bool isWhiteSpace(char16_t unit);

/// `text` without white space (isWhiteSpace) at either end.
QString trimWhiteSpace(QStringView text);

/// Remote text made safe for a one-line log entry: control characters and line separators
/// become \uXXXX escapes, so a title cannot start a forged log line.
QString logSafe(QStringView text);
