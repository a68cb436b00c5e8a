/*
 * Shows a popup card whose confirm button is enabled while the typed text matches a confirmation
 * word, and hands the answer to a coroutine. ask() creates and opens the dialog, then suspends on
 * DialogClosed until the dialog finishes or is destroyed. The buttons and the popup's own closing
 * end it with different result codes, which answerFor() turns into true, false or no answer. The
 * field's text drives the confirm button through matchesConfirmWord(), and the same check runs
 * again on the click.
 */
#include "ui/clear_history_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <coroutine>

#include "l10n/app_localizations.h"
#include "ui/plain_label.h"
#include "ui/soft_glow.h"
#include "ui/ui_colors.h"

namespace {

/// Room around the card for its shadow.
constexpr int shadowMargin = 14;
constexpr int cardPadding = 24;
constexpr int cardWidth = 400;

/// Waits for a dialog to finish, or to be destroyed unanswered. The waiter is resumed from a
/// plain connected lambda after both connections are cut, so no connection outlives the frame
/// that awaits (QCoro's own signal awaiter can).
class DialogClosed {
public:
    // `result` is empty when the dialog was destroyed without finishing; `destroyed` then tells
    // the waiter that nothing is left to release.
    struct Outcome {
        std::optional<int> result;
        bool destroyed = false;
    };

    explicit DialogClosed(QDialog* dialog) : dialog_(dialog) {}

    // The wait is always entered, and an earlier finished() would go unnoticed, so the dialog must
    // be awaited before control returns to the event loop.
    bool await_ready() const noexcept { return false; }

    // Two signals can end the wait. Whichever comes first goes through wake(), which cuts both
    // connections, so the coroutine is resumed once. This matters because a finished dialog is
    // destroyed later and would otherwise fire the second lambda on a frame that has moved on.
    void await_suspend(std::coroutine_handle<> waiter) {
        finished_ = QObject::connect(dialog_, &QDialog::finished, [this, waiter](int result) {
            wake(waiter, Outcome{result, false});
        });
        destroyed_ = QObject::connect(dialog_, &QObject::destroyed, [this, waiter] {
            wake(waiter, Outcome{std::nullopt, true});
        });
    }

    Outcome await_resume() const noexcept { return outcome_; }

private:
    void wake(std::coroutine_handle<> waiter, Outcome outcome) {
        QObject::disconnect(finished_);
        QObject::disconnect(destroyed_);
        // Stored before resuming, since await_resume() reads it as soon as the coroutine
        // continues.
        outcome_ = outcome;
        // The awaiting frame, and this object with it, may be gone once this returns.
        waiter.resume();
    }

    QDialog* dialog_;
    QMetaObject::Connection finished_;
    QMetaObject::Connection destroyed_;
    Outcome outcome_;
};

}  // namespace

ClearHistoryDialog::ClearHistoryDialog(const AppLocalizations& texts, QWidget* parent)
    : QDialog(parent),
      confirmWord_(texts.confirmWord()),
      title_(PlainLabel::create(this, 20, QFont::ExtraBold, UiColors::accent)),
      message_(PlainLabel::create(this, 14, QFont::Normal, QColor(0xCF, 0xCF, 0xCF))),
      prompt_(PlainLabel::create(this, 14, QFont::Bold, Qt::white)),
      field_(new QLineEdit(this)),
      cancel_(new QPushButton(this)),
      confirm_(new QPushButton(this)) {
    // A popup closes on a click outside it, which counts as no answer.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // Lets what lies behind the dialog show through around the rounded card, where just the shadow
    // is painted.
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("clearHistoryDialog"));
    setWindowTitle(texts.clearHistoryTitle());
    setAccessibleName(texts.clearHistoryTitle());

    title_->setText(texts.clearHistoryTitle());
    message_->setText(texts.clearHistoryMessage());
    prompt_->setText(texts.confirmDeleteHistoryPrompt(confirmWord_));

    field_->setPlaceholderText(confirmWord_);
    field_->setAccessibleName(texts.confirmDeleteHistoryPrompt(confirmWord_));
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: #0E0E0E; color: white; border: 1px solid #3A3A3A;"
                       " border-radius: 8px; padding: 0 12px; min-height: 42px; font-size: 15px;"
                       " selection-background-color: #FFEA00; selection-color: black; }"
                       "QLineEdit:focus { border-color: #FFEA00; }"));

    cancel_->setText(texts.cancelButton());
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take over the
    // Return key from the confirm button.
    cancel_->setAutoDefault(false);
    cancel_->setCursor(Qt::PointingHandCursor);
    cancel_->setStyleSheet(QStringLiteral(
        "QPushButton { color: #FFEA00; background: transparent; border: 1px solid transparent;"
        " border-radius: 8px; padding: 0 14px; min-height: 38px; font-size: 14px;"
        " font-weight: 600; }"
        "QPushButton:hover { background: rgba(255, 234, 0, 20); }"
        "QPushButton:pressed { background: rgba(255, 234, 0, 36); }"
        "QPushButton:focus { border-color: rgba(255, 234, 0, 110); }"));

    // Return in the field presses it, once it is enabled.
    confirm_->setText(texts.clearHistoryConfirmButton());
    confirm_->setDefault(true);
    // The field starts empty; textChanged enables the button once the word matches and disables it
    // again when it no longer does.
    confirm_->setEnabled(false);
    confirm_->setCursor(Qt::PointingHandCursor);
    confirm_->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: #FF5C5C; border: 1px solid #FF5C5C;"
        " border-radius: 8px; padding: 0 16px; min-height: 38px; font-size: 14px;"
        " font-weight: 700; }"
        "QPushButton:hover { background: #FF7373; border-color: #FF7373; }"
        "QPushButton:pressed { background: #E65252; border-color: #E65252; }"
        "QPushButton:focus { border-color: white; }"
        "QPushButton:disabled { color: rgba(255, 255, 255, 105); background: #3A2020;"
        " border-color: #3A2020; }"));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);

    auto* column = new QVBoxLayout(this);
    // The margins hold the shadow's room as well as the card's padding: 14 + 24 = 38 at the sides,
    // 36 at the top and 34 at the bottom.
    column->setContentsMargins(shadowMargin + cardPadding, shadowMargin + cardPadding - 2,
                               shadowMargin + cardPadding, shadowMargin + cardPadding - 4);
    column->setSpacing(0);
    column->addWidget(title_);
    column->addSpacing(14);
    column->addWidget(message_);
    column->addSpacing(12);
    column->addWidget(prompt_);
    column->addSpacing(8);
    column->addWidget(field_);
    column->addSpacing(22);
    column->addLayout(buttons);
    // Keeps the dialog at its layout's size hint, so the card's height follows the wrapped texts
    // and the user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    for (QLabel* label : {title_, message_, prompt_}) {
        // A fixed width gives the text a definite wrapping width: 400 - 2 * 24 = 352. With side
        // margins of 38 the dialog becomes 428 wide, and paintEvent() takes off 14 on each side to
        // get the 400 card back, as long as the button row fits into 352.
        label->setFixedWidth(cardWidth - 2 * cardPadding);
    }
    field_->setFixedWidth(cardWidth - 2 * cardPadding);

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        confirm_->setEnabled(matchesConfirmWord(text, confirmWord_));
        update();
    });
    connect(cancel_, &QPushButton::clicked, this, [this] { done(Cancelled); });
    connect(confirm_, &QPushButton::clicked, this, [this] {
        // Checked again here so that accepting depends on the field's text at the click and not
        // just on the button's enabled state.
        if (matchesConfirmWord(field_->text(), confirmWord_)) {
            accept();
        }
    });
    field_->setFocus();
}

// Only the input is normalised, so `word` must already be upper-case and trimmed: " straße "
// matches "STRASSE", but nothing matches "Strasse".
bool ClearHistoryDialog::matchesConfirmWord(const QString& input, const QString& word) {
    // QString::toUpper maps by the Unicode tables alone ("ß" becomes "SS"), never by the locale.
    return input.trimmed().toUpper() == word;
}

// Accepted is 1 and Cancelled is 2. Rejected, which is 0, and any other code fall to the default
// and mean no answer, so a dismissed popup stays distinct from a pressed Cancel.
std::optional<bool> ClearHistoryDialog::answerFor(int result) {
    switch (result) {
        case QDialog::Accepted:
            return true;
        case Cancelled:
            return false;
        default:
            return std::nullopt;
    }
}

// `texts` is read by the dialog's constructor, before the coroutine suspends, and is not touched
// after the wait.
QCoro::Task<std::optional<bool>> ClearHistoryDialog::ask(QWidget* parent,
                                                         const AppLocalizations& texts) {
    // The parent owns the dialog and may delete it during the wait; the QPointer then turns null
    // instead of dangling.
    QPointer<ClearHistoryDialog> dialog = new ClearHistoryDialog(texts, parent);
    dialog->open();
    const DialogClosed::Outcome outcome = co_await DialogClosed(dialog);
    if (!outcome.destroyed && dialog != nullptr) {
        // The coroutine is resumed from inside the dialog's own finished() signal, so deleting it
        // at once would destroy the object while it is still emitting. deleteLater() waits for the
        // event loop.
        dialog->deleteLater();
    }
    if (!outcome.result) {
        co_return std::nullopt;
    }
    co_return answerFor(*outcome.result);
}

void ClearHistoryDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The card is the widget without its shadow margin. The shadow is painted first so the card's
    // fill covers whatever falls under it.
    const QRectF card =
        QRectF(rect()).adjusted(shadowMargin, shadowMargin, -shadowMargin, -shadowMargin);
    QPainterPath shape;
    shape.addRoundedRect(card, 12, 12);
    SoftGlow::paint(painter, shape, QColor(0, 0, 0, 150), 12, QPointF(0, 4));
    painter.setPen(QPen(QColor(0x26, 0x26, 0x26), 1));
    painter.setBrush(QColor(0x16, 0x16, 0x16));
    // The half-pixel inset puts the 1 px border on pixel centres, which keeps its straight edges
    // sharp under antialiasing.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
