#include "main_window.h"

#include <QVBoxLayout>

#include "diagnostics/startup_timeline.h"

MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("KOV Station"));
    setObjectName(QStringLiteral("MainWindow"));
    resize(1100, 720);
    setMinimumSize(620, 620);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::setRoot(QWidget* root) {
    root->setParent(this);
    layout()->addWidget(root);
}

void MainWindow::showEvent(QShowEvent* event) {
    StartupTimeline::mark(QLatin1StringView("window shown"));
    QWidget::showEvent(event);
}
