#pragma once

#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

/// A vector image drawn to fit the widget; rendered once per size and then blitted.
class SvgIcon final : public QWidget {
    Q_OBJECT
public:
    explicit SvgIcon(const QString& resource, QWidget* parent = nullptr);

    bool isValid() const { return renderer_.isValid(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSvgRenderer renderer_;
    QPixmap cache_;
};
