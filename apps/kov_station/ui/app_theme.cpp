/*
 * Gives the application one dark look and makes its compiled-in icons available. apply() sets the
 * style, then the palette, then a 14 px font that prefers Inter when its files are found.
 * loadAssets() is separate from it and may be called repeatedly, as the registration runs once per
 * process.
 */
#include "ui/app_theme.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <mutex>

// Q_INIT_RESOURCE declares a function and cannot be used inside a namespace, so this stays a
// static function at global scope. The explicit call is needed because a linker may drop a
// resource's own initializer from a static library.
static void registerAssets() {
    Q_INIT_RESOURCE(assets);
}

QPalette AppTheme::palette() {
    const QColor accentColor = QColor::fromRgba(accent);
    const QColor surfaceColor = QColor::fromRgba(surface);
    const QColor backgroundColor = QColor::fromRgba(background);
    QPalette p;
    p.setColor(QPalette::Window, backgroundColor);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, surfaceColor);
    p.setColor(QPalette::AlternateBase, QColor(0x1A, 0x1A, 0x1A));
    p.setColor(QPalette::Text, Qt::white);
    // White at alpha 110 of 255, about 43 %, so the hint stays fainter than typed text on whatever
    // lies behind it.
    p.setColor(QPalette::PlaceholderText, QColor(255, 255, 255, 110));
    p.setColor(QPalette::Button, surfaceColor);
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::BrightText, QColor::fromRgba(error));
    p.setColor(QPalette::Highlight, accentColor);
    // Black, since white text would hardly show on the bright yellow accent.
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Link, accentColor);
    p.setColor(QPalette::ToolTipBase, QColor(0x1C, 0x1C, 0x1E));
    p.setColor(QPalette::ToolTipText, Qt::white);
    // From here to Shadow the shades step down, 0x3A, 0x2A, 0x22, 0x0A and black, in the order
    // styles expect for raised and sunken edges.
    p.setColor(QPalette::Light, QColor(0x3A, 0x3A, 0x3A));
    p.setColor(QPalette::Midlight, QColor(0x2A, 0x2A, 0x2A));
    p.setColor(QPalette::Mid, QColor(0x22, 0x22, 0x22));
    p.setColor(QPalette::Dark, QColor(0x0A, 0x0A, 0x0A));
    p.setColor(QPalette::Shadow, Qt::black);
    // Must follow the calls above: setColor without a group sets the disabled colours too and
    // would turn these back to full white.
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, QColor(255, 255, 255, 90));
    }
    return p;
}

QString AppTheme::loadInterfaceFont() {
    // Debian's Inter, one file per weight; real weights rather than synthesized bold.
    const QDir folder(QStringLiteral("/usr/share/fonts/opentype/inter"));
    QString family;
    for (const char* weight : {"Regular", "Medium", "SemiBold", "Bold", "ExtraBold"}) {
        const int id = QFontDatabase::addApplicationFont(
            folder.filePath(QStringLiteral("Inter-%1.otf").arg(QLatin1String(weight))));
        // A missing file gives -1 and is skipped, while the loop goes on so that the remaining
        // weights are still registered. The first file that loads names the family.
        if (id >= 0 && family.isEmpty()) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (!families.isEmpty()) {
                family = families.first();
            }
        }
    }
    return family;
}

void AppTheme::apply(QApplication& application) {
    // Fusion draws its controls from the palette, where native styles may ignore parts of it. It
    // is set first, so that the theme's colours replace those it brings along.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(palette());
    const QString family = loadInterfaceFont();
    QFont font = QApplication::font();
    if (!family.isEmpty()) {
        // The system family stays second and supplies characters that Inter lacks.
        font.setFamilies({family, font.family()});
    }
    font.setPixelSize(14);
    application.setFont(font);
}

void AppTheme::loadAssets() {
    // The icons are compiled into the static application library; register them once.
    static std::once_flag once;
    std::call_once(once, registerAssets);
}
