#include "main_window.h"

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("KOV Station"));
    setObjectName(QStringLiteral("MainWindow"));
    resize(980, 640);
    setMinimumSize(360, 480);
}
