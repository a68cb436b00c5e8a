#include "text/remote_text.h"

bool isWhiteSpace(char16_t unit) {
    switch (unit) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return unit >= 0x2000 && unit <= 0x200A;
    }
}

QString trimWhiteSpace(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text[begin].unicode())) {
        ++begin;
    }
    while (end > begin && isWhiteSpace(text[end - 1].unicode())) {
        --end;
    }
    return text.mid(begin, end - begin).toString();
}

QString logSafe(QStringView text) {
    QString safe;
    safe.reserve(text.size());
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x20 || (unit >= 0x7F && unit < 0xA0) || unit == 0x2028 || unit == 0x2029) {
            safe += QStringLiteral("\\u%1").arg(unsigned(unit), 4, 16, QLatin1Char('0'));
        } else {
            safe += c;
        }
    }
    return safe;
}
