#pragma once

#include <QWidget>

/// An empty, outlined area that holds the place of a panel that is not built yet.
class PlaceholderPanel final : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderPanel(const QString& name, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
