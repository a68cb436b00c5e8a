#pragma once

#include <QColor>

/// The console palette shared by the title bar and the panels.
namespace UiColors {
inline const QColor accent{0xFF, 0xEA, 0x00};
inline const QColor ringYellow{0xFF, 0xF2, 0x00};
inline const QColor keyBorder{0x3A, 0x3A, 0x2A};
inline const QColor keyFill{0x19, 0x19, 0x19};
inline const QColor keyFillActive{0x23, 0x23, 0x00};
inline const QColor keyText{0xB8, 0xB8, 0xA8};
inline const QColor danger{0xFF, 0x5C, 0x5C};
inline const QColor titleBar{0x07, 0x07, 0x07};
inline const QColor titleBarBorder{0x24, 0x24, 0x00};
inline const QColor bodyTop{0x17, 0x17, 0x1A};
inline const QColor bodyBottom{0x0C, 0x0C, 0x0D};
}  // namespace UiColors
