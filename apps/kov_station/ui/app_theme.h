#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;

/// The dark console theme: accent yellow on near-black, with the interface font.
class AppTheme {
public:
    static constexpr QRgb accent = 0xFFFFEA00;
    static constexpr QRgb error = 0xFFCF6679;
    static constexpr QRgb surface = 0xFF111111;
    static constexpr QRgb background = 0xFF121212;

    static QPalette palette();
    /// The style, palette and font for the whole application. Call once, before any window.
    static void apply(QApplication& application);
    /// Registers the interface font (weights 400–800) and returns its family, or an empty text
    /// when it is not installed, in which case the system font stays.
    static QString loadInterfaceFont();
    /// Makes the icons under ":/icons/" available.
    static void loadAssets();
};
