#pragma once

#include <QColor>
#include <QLineEdit>

/// The history search box: every edit is reported at once through changed(); the field keeps
/// its own text, whatever the model does with the query. Its outline, magnifier and hint
/// brighten while it has the keyboard focus.
class HistorySearchField final : public QLineEdit {
    Q_OBJECT
public:
    explicit HistorySearchField(QWidget* parent = nullptr);

    void setHint(const QString& hint);

    /// The colours of the current focus state.
    QColor outlineColor() const;
    QColor glyphColor() const;
    QColor hintColor() const;

Q_SIGNALS:
    /// The whole new text, after every change: typing, deleting, pasting, cutting.
    void changed(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void applyFocusLook();
};
