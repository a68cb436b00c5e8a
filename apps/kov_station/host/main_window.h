#pragma once

#include <QWidget>

/// The program's one top-level window; the application's root lives inside it.
class MainWindow final : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    /// Puts the root of the user interface into the window, which owns it from then on.
    void setRoot(QWidget* root);

protected:
    void showEvent(QShowEvent* event) override;
};
