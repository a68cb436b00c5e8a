#pragma once

#include <qcoro/qcorotask.h>
#include <QDialog>
#include <optional>

class AppLocalizations;
class QLabel;
class QLineEdit;
class QPushButton;

/// Asks before the history is wiped: the listener types the confirmation word of the language
/// in force when the dialog opened. Cancel answers false, the confirm button true; Escape, a
/// click outside or closing the window give no answer.
class ClearHistoryDialog final : public QDialog {
    Q_OBJECT
public:
    /// The result code of Cancel; confirming is Accepted, every other way out Rejected.
    static constexpr int Cancelled = QDialog::Accepted + 1;

    /// Takes every text, the confirmation word included, from `texts` now.
    explicit ClearHistoryDialog(const AppLocalizations& texts, QWidget* parent = nullptr);

    /// `input` without surrounding white space, upper-cased by the full Unicode mapping of no
    /// particular locale, equals `word`.
    static bool matchesConfirmWord(const QString& input, const QString& word);
    /// The answer a finished dialog's result code stands for.
    static std::optional<bool> answerFor(int result);

    /// Opens a dialog over `parent` without blocking the event loop and waits until it closes.
    /// The dialog is released afterwards. No answer either when `parent` goes first.
    static QCoro::Task<std::optional<bool>> ask(QWidget* parent, const AppLocalizations& texts);

    const QString& confirmWord() const { return confirmWord_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* promptLabel() const { return prompt_; }
    QLineEdit* field() const { return field_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString confirmWord_;
    QLabel* title_;
    QLabel* message_;
    QLabel* prompt_;
    QLineEdit* field_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};
