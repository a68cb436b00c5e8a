#pragma once

#include <QWidget>

/// The program's one top-level window; the application's screens live inside it.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};
