/*
 * Tests the settings panel, its switch rows and the dialog that asks for a typed word before the
 * history is cleared. Most tests start a whole application through a harness with a stored
 * language and some plays, lay a panel over it, act by mouse or keyboard, then compare the model
 * with what the panel shows. Choices travel from a control to the model or the desktop controller
 * and come back as a changed display, so many checks poll until that has happened. The dialog is
 * awaited by a coroutine, whose end must come before the objects it writes to are gone.
 */
#include <QAccessible>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app_harness.h"
#include "desktop/desktop_shell_controller.h"
#include "l10n/app_localizations.h"
#include "message_capture.h"
#include "model_topics.h"
#include "ui/clear_history_dialog.h"
#include "ui/player_screen.h"
#include "ui/settings_panel.h"
#include "ui/settings_switch_row.h"

namespace {

// Both settings go into the setup and not into the running model, so the application meets them
// when it starts, as it would after an earlier session.
AppHarness::Setup inLanguage(const QString& mode, int storedPlays = 0) {
    AppHarness::Setup setup;
    setup.stored.insert(QStringLiteral("languageMode"), mode);
    setup.storedPlays = storedPlays;
    return setup;
}

/// Types `text` one character at a time, as a keyboard would (QTest::keyClicks drops letters
/// outside Latin-1, such as "ń").
void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        // For ASCII letters Qt's key code equals the capital's character code, so "d" is sent as
        // Key_D. A letter like "ń" (U+0144) has no such code here: it goes out as Key_unknown, and
        // the text argument carries the character into the field.
        const Qt::Key key = ch.isLetter() && ch.unicode() < 0x80
                                ? static_cast<Qt::Key>(ch.toUpper().unicode())
                                : (ch == QLatin1Char(' ') ? Qt::Key_Space : Qt::Key_unknown);
        QTest::sendKeyEvent(QTest::Click, widget, key, QString(ch), Qt::NoModifier);
    }
}

/// What the screen does with the dialog: ask, and clear only on a yes.
class ClearHistoryRun {
public:
    // The coroutine runs up to its first wait before run() returns, so the dialog already exists
    // when it is looked up. The parent must be able to supply its texts, and both it and the texts
    // must outlive the wait, because the coroutine keeps only a pointer and a reference.
    ClearHistoryRun(PlayerModel& model, QWidget* parent) : model_(model) {
        const AppLocalizations* texts = AppLocalizations::of(parent);
        Q_ASSERT(texts != nullptr);
        run(parent, *texts);
        dialog = parent->findChild<ClearHistoryDialog*>();
    }
    ~ClearHistoryRun() {
        // A test that failed half-way leaves the dialog open: its end must land here.
        delete dialog.data();
    }

    // Turns null by itself when the dialog is deleted, which lets a test watch for its release.
    QPointer<ClearHistoryDialog> dialog;
    // Needed next to `answer`, which is empty both while the question is open and after the dialog
    // was dismissed.
    bool finished = false;
    // True for the confirm button or Return, false for Cancel, empty when the dialog went away by
    // Escape, an outside click or closing.
    std::optional<bool> answer;

private:
    QCoro::Task<> run(QWidget* parent, const AppLocalizations& texts) {
        answer = co_await ClearHistoryDialog::ask(parent, texts);
        // Compared with true on purpose: `if (answer)` would also pass for a given "no", since the
        // optional then holds a value. An empty answer is not equal to true either.
        if (answer == true) {
            co_await model_.clearHistory();
        }
        // Set after the clearing has been awaited, so a test that waits for this flag finds the
        // history already emptied.
        finished = true;
    }

    PlayerModel& model_;
};

/// The application on a build that knows no version and finds no checkout.
class VersionlessApp {
public:
    explicit VersionlessApp(const QString& systemLanguage) {
        // Removed for the whole process and before the application is built, so a commit named in
        // the surrounding environment cannot reach it.
        qunsetenv("GIT_COMMIT");
        PlayerModel::Parts parts;
        parts.config = loopbackConfig();
        parts.clock = &clock_;
        parts.createPlayer = [] { return std::make_unique<FakeAudioPlayer>(); };
        // Each factory keeps its own copy of the path, so it does not depend on this constructor's
        // locals when the application calls it later.
        parts.openPreferences = [path = dir_.filePath(QStringLiteral("preferences.ini"))] {
            return std::make_unique<Preferences>(path);
        };
        parts.historyDirectory = [path = dir_.filePath(QStringLiteral("history"))] { return path; };
        // The search for a checkout starts in the fresh temporary directory instead of the place
        // the test runs from, which may well lie in one.
        parts.checkoutSearchStart = dir_.path();
        app = std::make_unique<KovStationApp>(
            std::move(parts), nullptr, [systemLanguage] { return QStringList{systemLanguage}; });
    }
    ~VersionlessApp() {
        // `app` is declared first and would be destroyed last, after the clock it points to and
        // the directory holding its files. Resetting it here turns that order round.
        app.reset();
        clock_.advance(std::chrono::hours(1));
        // Still inside the destructor body, so the temporary directory exists until this has
        // returned; QTemporaryDir deletes it afterwards.
        historyStoresClosed();
    }

    std::unique_ptr<KovStationApp> app;

private:
    QTemporaryDir dir_;
    ManualClock clock_;
};

/// A panel of its own over the shown application, `size` large.
SettingsPanel* showPanel(KovStationApp& app, QSize size) {
    app.resize(1000, 760);
    app.show();
    auto* panel = new SettingsPanel(app.model(), app.desktopShell(), &app);
    panel->setGeometry(QRect(QPoint(0, 0), size));
    // A child added after its parent was shown stays hidden until it is shown itself; raising it
    // then puts it above the screen, so nothing covers it.
    panel->show();
    panel->raise();
    return panel;
}

int gapBetween(const QWidget* upper, const QWidget* lower) {
    // Both widgets need the same parent, as y() is relative to it. Top plus height is used because
    // QRect::bottom() is one pixel less, which would make each gap 1 too large.
    return lower->y() - (upper->y() + upper->height());
}

}  // namespace

class TstSettingsPanel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // --- the confirmation word

    void confirmWordMatching_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<bool>("matches");
        const QString del = QStringLiteral("DELETE");
        const QString usun = QStringLiteral("USUŃ");
        const QString c = QStringLiteral("C");
        QTest::newRow("lower case") << "delete" << del << c << true;
        QTest::newRow("mixed case, spaces around") << " Delete " << del << c << true;
        QTest::newRow("tabs and a line break around") << "\tdelete\n" << del << c << true;
        QTest::newRow("upper case") << "DELETE" << del << c << true;
        QTest::newRow("Polish lower case") << "usuń" << usun << c << true;
        QTest::newRow("Polish upper case") << "USUŃ" << usun << c << true;
        // Case is ignored, accents are not: "usun" becomes "USUN", which differs from "USUŃ".
        QTest::newRow("Polish without the accent") << "usun" << usun << c << false;
        QTest::newRow("one letter short") << "DELET" << del << c << false;
        QTest::newRow("one letter more") << "DELETED" << del << c << false;
        QTest::newRow("space inside") << "DEL ETE" << del << c << false;
        QTest::newRow("English word in Polish") << "delete" << usun << c << false;
        QTest::newRow("Polish word in English") << "usuń" << del << c << false;
        QTest::newRow("empty") << "" << del << c << false;
        QTest::newRow("only spaces") << "   " << del << c << false;
        // Upper-casing may change the length: "ß" becomes "SS", so six typed letters match a word
        // of seven.
        QTest::newRow("full mapping: sharp s is SS") << "straße"
                                                     << "STRASSE" << c << true;
        // By Turkish rules a small "i" becomes a dotted capital, and "fix" would no longer match
        // "FIX". The row passes only if the comparison ignores the default locale.
        QTest::newRow("no locale rules: Turkish i") << "fix"
                                                    << "FIX"
                                                    << "tr_TR" << true;
    }
    void confirmWordMatching() {
        QFETCH(QString, input);
        QFETCH(QString, word);
        QFETCH(QString, locale);
        QFETCH(bool, matches);
        // A default-constructed QLocale copies the current default, which makes this the value to
        // go back to.
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const bool result = ClearHistoryDialog::matchesConfirmWord(input, word);
        // Restored before the comparison, because a failing QCOMPARE leaves the function at once
        // and would keep the Turkish locale for the tests that follow.
        QLocale::setDefault(before);
        QCOMPARE(result, matches);
    }

    // --- the dialog

    void dialogEnablesConfirmOnlyForTheWord_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("typed");
        // The word of the other language, which must not open the way to clearing.
        QTest::addColumn<QString>("otherWord");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("English")
            << "en"
            << "DELETE"
            << "delete"
            << "usuń"
            << QStringList{"Clear history",
                           "This removes all played tracks, likes, and search history from this "
                           "device.",
                           "Type DELETE to confirm.", "Cancel", "Clear history"};
        QTest::newRow("Polish")
            << "pl"
            << "USUŃ"
            << "usuń"
            << "delete"
            << QStringList{"Wyczyść historię",
                           "Usuwa z tego urządzenia wszystkie odtworzone utwory, polubienia i "
                           "historię wyszukiwania.",
                           "Wpisz USUŃ, aby potwierdzić.", "Anuluj", "Wyczyść historię"};
    }
    void dialogEnablesConfirmOnlyForTheWord() {
        QFETCH(QString, language);
        QFETCH(QString, word);
        QFETCH(QString, typed);
        QFETCH(QString, otherWord);
        QFETCH(QStringList, texts);
        AppHarness h(inLanguage(language, 2));
        QVERIFY(h.started());
        h.app->show();
        ClearHistoryRun run(h.model(), h.app.get());
        ClearHistoryDialog* dialog = run.dialog;
        QVERIFY(dialog != nullptr);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->confirmWord(), word);
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        QCOMPARE((QStringList{dialog->titleLabel()->text(), dialog->messageLabel()->text(),
                              dialog->promptLabel()->text(), dialog->cancelButton()->text(),
                              dialog->confirmButton()->text()}),
                 texts);
        QCOMPARE(dialog->field()->placeholderText(), word);
        QCOMPARE(dialog->field()->text(), QString());
        // Focus arrives with window activation, which may need a few turns of the event loop, so
        // this polls.
        QTRY_VERIFY(dialog->field()->hasFocus());
        QLineEdit* field = dialog->field();
        QPushButton* confirm = dialog->confirmButton();
        QVERIFY(!confirm->isEnabled());

        // Types all but the last letter: "delet" of "delete", "usu" of "usuń". The button must
        // react to each edit, in both directions, so the last letter is then added, erased and
        // added again.
        typeText(field, typed.chopped(1));
        QVERIFY(!confirm->isEnabled());
        typeText(field, typed.right(1));
        QVERIFY(confirm->isEnabled());
        QTest::keyClick(field, Qt::Key_Backspace);
        QVERIFY(!confirm->isEnabled());
        typeText(field, typed.right(1));
        QVERIFY(confirm->isEnabled());

        // The other language's word cannot confirm, neither by the button nor by Return.
        field->clear();
        typeText(field, otherWord);
        QVERIFY(!confirm->isEnabled());
        // A click on a disabled button does nothing by itself; Return in the field is a second way
        // in and needs its own check. After both, the question must still be open.
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(dialog->isVisible());
        QVERIFY(!run.finished);

        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // No polling here: the click on Cancel resumes the waiting coroutine before it returns.
        QVERIFY(run.finished);
        QCOMPARE(h.model().historyEntries().size(), 2);
    }

    void dialogAnswers_data() {
        QTest::addColumn<QString>("way");
        // Whether one of the two buttons' meanings was given at all. Where this is false, the
        // `answer` column is a filler and is not compared.
        QTest::addColumn<bool>("answered");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("historyAfter");
        QTest::newRow("Cancel") << "cancel" << true << false << 3;
        QTest::newRow("confirm after typing ' delete '") << "confirm" << true << true << 0;
        QTest::newRow("Return after typing the word") << "return" << true << true << 0;
        QTest::newRow("Escape") << "escape" << false << false << 3;
        QTest::newRow("click outside") << "outside" << false << false << 3;
        QTest::newRow("window closed") << "close" << false << false << 3;
    }
    void dialogAnswers() {
        QFETCH(QString, way);
        QFETCH(bool, answered);
        QFETCH(bool, answer);
        QFETCH(int, historyAfter);
        AppHarness h(inLanguage(QStringLiteral("en"), 3));
        QVERIFY(h.started());
        QCOMPARE(h.model().historyEntries().size(), 3);
        h.app->resize(900, 700);
        h.app->show();
        ClearHistoryRun run(h.model(), h.app.get());
        // A guarded pointer of its own, since the dialog is deleted during the test and a plain
        // pointer would dangle at the last check.
        QPointer<ClearHistoryDialog> dialog = run.dialog;
        QVERIFY(dialog != nullptr);

        if (way == QLatin1String("cancel")) {
            // The right word is typed before cancelling, and before Escape below, so the history
            // survives because of the way out and not because the word was missing.
            typeText(dialog->field(), QStringLiteral("delete"));
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        } else if (way == QLatin1String("confirm")) {
            typeText(dialog->field(), QStringLiteral(" delete "));
            QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        } else if (way == QLatin1String("return")) {
            typeText(dialog->field(), QStringLiteral("Delete"));
            QTest::keyClick(dialog->field(), Qt::Key_Return);
        } else if (way == QLatin1String("escape")) {
            typeText(dialog->field(), QStringLiteral("delete"));
            QTest::keyClick(dialog->field(), Qt::Key_Escape);
        } else if (way == QLatin1String("outside")) {
            // The point lies 20 px left of the dialog's edge at half its height, relative to the
            // dialog.
            QTest::mouseClick(dialog, Qt::LeftButton, Qt::NoModifier,
                              QPoint(-20, dialog->height() / 2));
        } else {
            QVERIFY(dialog->close());
        }

        // On a yes this also waits for the clearing itself, so the history size below is the final
        // one.
        QTRY_VERIFY(run.finished);
        QCOMPARE(run.answer.has_value(), answered);
        // An empty optional must not be dereferenced, so the value is looked at only in rows that
        // promise one.
        if (answered) {
            QCOMPARE(*run.answer, answer);
        }
        QCOMPARE(h.model().historyEntries().size(), historyAfter);
        // Released once it has answered.
        QTRY_VERIFY(dialog.isNull());
    }

    void dialogWithoutParentLeftGivesNoAnswer() {
        auto texts = lookupAppLocalizations(QLocale(QLocale::English));
        auto parent = std::make_unique<QWidget>();
        parent->show();
        bool finished = false;
        // Starts with a value the test does not expect, so finding it empty at the end proves that
        // the awaited result was written.
        std::optional<bool> answer = true;
        // The captures live in the lambda object, not in the coroutine. It has to be a named
        // variable that lasts until the coroutine ends; a lambda called on the spot would leave it
        // with dangling references.
        auto run = [&]() -> QCoro::Task<> {
            answer = co_await ClearHistoryDialog::ask(parent.get(), *texts);
            finished = true;
        };
        run();
        QVERIFY(parent->findChild<ClearHistoryDialog*>() != nullptr);
        // Destroying the parent destroys the dialog as its child. The waiting coroutine must be
        // resumed from there at once, with no answer, instead of staying suspended for good.
        parent.reset();
        QVERIFY(finished);
        QCOMPARE(answer, std::nullopt);
    }

    // --- the panel

    void panelTextsAndLayout_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QStringList>("languages");
        // Title and subtitle alternate, and an empty string marks a row without a subtitle. The
        // order must be that of the switches listed in the test.
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("sleepTimer");  // the label, then the choices
        QTest::newRow("English") << "en" << QStringList{"Settings",         "Language",
                                                        "Desktop behavior", "Playback behavior",
                                                        "Clear history",    "Version",
                                                        "1.0.0+1 (abc1234)"}
                                 << QStringList{"System", "English", "Polish"}
                                 << QStringList{"Minimize to tray",
                                                "",
                                                "Tray-only app icon",
                                                "Tray is not available on this desktop.",
                                                "Track notifications",
                                                "",
                                                "Auto play on launch",
                                                "Start the stream automatically when the app "
                                                "opens.",
                                                "Pause keeps the last minute",
                                                ""}
                                 << QStringList{"Sleep timer", "Off",    "15 min",
                                                "30 min",      "60 min", "90 min"};
        QTest::newRow("Polish")
            << "pl" << QStringList{"Ustawienia",           "Język",
                                   "Zachowanie aplikacji", "Zachowanie odtwarzania",
                                   "Wyczyść historię",     "Wersja",
                                   "1.0.0+1 (abc1234)"}
            << QStringList{"Systemowy", "Angielski", "Polski"}
            << QStringList{"Minimalizuj do zasobnika",
                           "",
                           "Tylko ikona w zasobniku",
                           "Zasobnik nie jest dostępny na tym pulpicie.",
                           "Powiadomienia o utworach",
                           "",
                           "Autoodtwarzanie po uruchomieniu",
                           "Uruchamiaj stream automatycznie po otwarciu "
                           "aplikacji.",
                           "Pauza zachowuje ostatnią minutę",
                           ""}
            << QStringList{
                   "Wyłącznik czasowy", "Wyłączony", "15 min", "30 min", "60 min", "90 min"};
    }
    void panelTextsAndLayout() {
        QFETCH(QString, language);
        QFETCH(QStringList, labels);
        QFETCH(QStringList, languages);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, sleepTimer);
        AppHarness h(inLanguage(language));
        QVERIFY(h.started());
        SettingsPanel* panel = showPanel(*h.app, QSize(900, 900));

        // Collected in the order of the `labels` column, so a wrong text shows up with its
        // position in the list.
        QCOMPARE(
            (QStringList{panel->heading()->text(), panel->languageSectionLabel()->text(),
                         panel->desktopSectionLabel()->text(),
                         panel->playbackSectionLabel()->text(), panel->clearHistoryButton()->text(),
                         panel->versionSectionLabel()->text(), panel->versionText()->text()}),
            labels);
        QComboBox* box = panel->languageBox();
        QCOMPARE(box->count(), 3);
        QCOMPARE((QStringList{box->itemText(0), box->itemText(1), box->itemText(2)}), languages);
        // The entries are system, English and Polish at 0, 1 and 2. The stored mode names a
        // language, so the first entry is not expected here.
        QCOMPARE(box->currentIndex(), language == QLatin1String("pl") ? 2 : 1);
        const QList<SettingsSwitchRow*> switches{
            panel->minimizeToTrayRow(), panel->trayOnlyRow(), panel->trackNotificationsRow(),
            panel->autoPlayRow(), panel->pauseKeepsLastMinuteRow()};
        // Row i has its title at 2 * i and its subtitle at 2 * i + 1; the tray-only switch, i = 1,
        // takes entries 2 and 3. The accessible name must equal the title.
        for (qsizetype i = 0; i < switches.size(); ++i) {
            QCOMPARE(switches[i]->title(), rows[2 * i]);
            QCOMPARE(switches[i]->hasSubtitle(), !rows[2 * i + 1].isEmpty());
            if (switches[i]->hasSubtitle()) {
                QCOMPARE(switches[i]->subtitle(), rows[2 * i + 1]);
            }
            QCOMPARE(switches[i]->accessibleName(), rows[2 * i]);
        }
        // Defaults: minimize to tray on, the others off.
        QCOMPARE(panel->minimizeToTrayRow()->isOn(), true);
        QCOMPARE(panel->trayOnlyRow()->isOn(), false);
        QCOMPARE(panel->trackNotificationsRow()->isOn(), false);
        QCOMPARE(panel->autoPlayRow()->isOn(), false);
        QCOMPARE(panel->pauseKeepsLastMinuteRow()->isOn(), false);
        QComboBox* sleep = panel->sleepTimerBox();
        // Starts with the label and appends the choices, matching the shape of the `sleepTimer`
        // column, so a missing or extra choice fails as well.
        QStringList sleepTexts{panel->sleepTimerLabel()->text()};
        for (int i = 0; i < sleep->count(); ++i) {
            sleepTexts << sleep->itemText(i);
        }
        QCOMPARE(sleepTexts, sleepTimer);
        QCOMPARE(sleep->currentIndex(), 0);
        QCOMPARE(sleep->accessibleName(), sleepTimer.first());

        // A column of at most 420 at the top left; every control spans it.
        QCOMPARE(panel->column()->geometry(), QRect(0, 0, 420, 900));
        // The controls come from different sections, so a margin added to one of them would be
        // noticed as a width below 420.
        for (QWidget* control : std::initializer_list<QWidget*>{
                 box, panel->minimizeToTrayRow(), panel->autoPlayRow(),
                 panel->pauseKeepsLastMinuteRow(), panel->clearHistoryButton(),
                 panel->exportAllPlaysButton(), panel->exportSearchResultsButton()}) {
            QCOMPARE(control->width(), 420);
        }
        QCOMPARE(panel->heading()->y(), 0);
        // The panel is 900 high, enough for the whole column, so the gaps are the ones the layout
        // asks for and not squeezed ones.
        QCOMPARE(gapBetween(panel->heading(), panel->languageSectionLabel()), 12);
        QCOMPARE(gapBetween(panel->languageSectionLabel(), box), 10);
        QCOMPARE(gapBetween(box, panel->desktopSectionLabel()), 16);
        QCOMPARE(gapBetween(panel->desktopSectionLabel(), panel->minimizeToTrayRow()), 10);
        QCOMPARE(gapBetween(panel->minimizeToTrayRow(), panel->trayOnlyRow()), 0);
        QCOMPARE(gapBetween(panel->trayOnlyRow(), panel->trackNotificationsRow()), 0);
        QCOMPARE(gapBetween(panel->trackNotificationsRow(), panel->playbackSectionLabel()), 16);
        QCOMPARE(gapBetween(panel->playbackSectionLabel(), panel->autoPlayRow()), 10);
        QCOMPARE(gapBetween(panel->autoPlayRow(), panel->pauseKeepsLastMinuteRow()), 0);
        QCOMPARE(gapBetween(panel->pauseKeepsLastMinuteRow(), sleep), 6);
        QCOMPARE(gapBetween(sleep, panel->clearHistoryButton()), 18);
        // QRect::right() is x + width - 1, so 419 means flush with the right edge of the 420 wide
        // column.
        QCOMPARE(sleep->geometry().right(), 419);
        QCOMPARE(panel->sleepTimerLabel()->x(), 0);
        QCOMPARE(gapBetween(panel->clearHistoryButton(), panel->exportAllPlaysButton()), 10);
        QCOMPARE(gapBetween(panel->exportAllPlaysButton(), panel->exportSearchResultsButton()), 8);
        // A hidden widget takes no room in the layout, which is why the next gap runs straight
        // from the export button to the version label. Once a status is shown, that distance
        // changes.
        QVERIFY(panel->exportStatus()->isHidden());
        QCOMPARE(gapBetween(panel->exportSearchResultsButton(), panel->versionSectionLabel()), 18);
        QCOMPARE(gapBetween(panel->versionSectionLabel(), panel->versionText()), 8);

        // Narrower than the column: the column follows the body.
        panel->resize(300, 900);
        // The new size reaches the inner column through layout events, so the first look may still
        // see 420.
        QTRY_COMPARE(panel->column()->width(), 300);
        QCOMPARE(panel->clearHistoryButton()->width(), 300);
    }

    // A body shorter than the column (the smallest window) scrolls it instead of squeezing
    // the rows: the version at its end can be reached.
    void shortBodyScrollsTheColumn() {
        AppHarness h(inLanguage(QStringLiteral("en")));
        QVERIFY(h.started());
        // Only the height matters here: 400 is less than the rows need together, while the width
        // leaves the column at its full size.
        SettingsPanel* panel = showPanel(*h.app, QSize(900, 400));
        auto* scroll = panel->findChild<QScrollArea*>();
        QVERIFY(scroll != nullptr);
        // The scroll range is known only after the layout has run, so the test waits for it before
        // relying on it.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
        QVERIFY(panel->column()->height() > 400);
        // The column keeps its natural height instead of squeezing its rows.
        QTRY_COMPARE(panel->column()->height(), panel->column()->sizeHint().height());
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        // The point lies just below the version text and is translated into the panel's
        // coordinates, so the scroll offset is already included. A y of at most 400 means that the
        // text ends inside the visible body.
        const QPoint versionBottom =
            panel->versionText()->mapTo(panel, QPoint(0, panel->versionText()->height()));
        QVERIFY(versionBottom.y() <= 400);
    }

    // The choice starts the model's timer; the timer's end (or a choice in the tray) shows.
    void sleepTimerChoiceFollowsTheTimer() {
        AppHarness h(inLanguage(QStringLiteral("en")));
        QVERIFY(h.started());
        SettingsPanel* panel = showPanel(*h.app, QSize(900, 640));
        QComboBox* sleep = panel->sleepTimerBox();
        // The signal is emitted by hand because setCurrentIndex() does not send `activated`, which
        // stands for a choice by the user. Index 2 is the third entry after "Off" and "15 min",
        // hence 30 minutes.
        Q_EMIT sleep->activated(2);
        QCOMPARE(h.model().sleepTimer().minutes(), 30);
        // Started on the model, past the panel, so the box can show "90 min" only by following the
        // timer.
        h.model().sleepTimer().start(90);
        QCOMPARE(sleep->currentText(), QStringLiteral("90 min"));
        // The manual clock has not moved since the start, so 90 minutes reach the end exactly. The
        // timer must drop to 0 and the box return to "Off" without any waiting.
        h.clock.advance(std::chrono::minutes(90));
        QCOMPARE(h.model().sleepTimer().minutes(), 0);
        QCOMPARE(sleep->currentIndex(), 0);
    }

    void languageChoiceRerendersAtOnce() {
        AppHarness h(inLanguage(QStringLiteral("en")));
        QVERIFY(h.started());
        SettingsPanel* panel = showPanel(*h.app, QSize(600, 640));
        QComboBox* box = panel->languageBox();
        QCOMPARE(box->currentText(), QStringLiteral("English"));

        // The keyboard picks the last entry, "Polish", as the listener's choice.
        box->setFocus();
        QTest::keyClick(box, Qt::Key_End);
        // Saving the choice may finish later, so this polls. Once the mode has changed, the texts
        // are compared directly and must already be in the new language.
        QTRY_COMPARE(h.model().languageMode(), LanguageMode::polish);
        QCOMPARE(panel->heading()->text(), QStringLiteral("Ustawienia"));
        QCOMPARE(box->currentIndex(), 2);
        QCOMPARE(box->currentText(), QStringLiteral("Polski"));
        // The entries are translated too, yet the selection has to stay on the same index while
        // their texts are replaced.
        QCOMPARE(box->itemText(0), QStringLiteral("Systemowy"));
        QCOMPARE(panel->trayOnlyRow()->subtitle(),
                 QStringLiteral("Zasobnik nie jest dostępny na tym pulpicie."));
        // Re-labelling is not taken for another choice: a while without one shows it.
        QTest::qWait(20);
        QCOMPARE(h.model().languageMode(), LanguageMode::polish);

        // Back to the system language, by the keyboard again.
        QTest::keyClick(box, Qt::Key_Home);
        QTRY_COMPARE(h.model().languageMode(), LanguageMode::system);
        // Following the system gives English here, so the heading shows that the language was
        // worked out anew and not just the mode stored.
        QCOMPARE(panel->heading()->text(), QStringLiteral("Settings"));
        QCOMPARE(box->currentText(), QStringLiteral("System"));
    }

    void choosingTheSelectedLanguageChangesNothing() {
        AppHarness h(inLanguage(QStringLiteral("pl")));
        QVERIFY(h.started());
        SettingsPanel* panel = showPanel(*h.app, QSize(600, 640));
        QComboBox* box = panel->languageBox();
        ModelTopics topics(h.model());
        // Proves that the click reached the entry. Without it, an empty list of notifications
        // could just as well mean that the click had missed.
        QSignalSpy chosen(box, &QComboBox::activated);

        // Open the list and click the entry that is already selected.
        box->showPopup();
        auto* view = box->view();
        QTRY_VERIFY(view->isVisible());
        // Row 2 is "Polish", the current choice. The rectangle is in the viewport's coordinates,
        // so the click below goes to the viewport and not to the view.
        const QRect item = view->visualRect(view->model()->index(2, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item.center());
        QTRY_COMPARE(chosen.count(), 1);
        // Nothing is due: a while without a notification shows it.
        QTest::qWait(20);
        // Picking the current language again must not notify any listener, although the box itself
        // reports the choice.
        QCOMPARE(topics.seen, QStringList());
        QCOMPARE(h.model().languageMode(), LanguageMode::polish);
        QCOMPARE(box->currentIndex(), 2);
    }

    void switchesWriteThroughAndFollowTheState() {
        AppHarness h(inLanguage(QStringLiteral("en")));
        QVERIFY(h.started());
        DesktopShellController& shell = h.app->desktopShell();
        SettingsPanel* panel = showPanel(*h.app, QSize(600, 640));

        // No tray offscreen: the tray-only switch still turns on.
        QVERIFY(!shell.isTrayAvailable());
        QCOMPARE(panel->trayOnlyRow()->subtitle(),
                 QStringLiteral("Tray is not available on this desktop."));
        QTest::mouseClick(panel->trayOnlyRow(), Qt::LeftButton);
        // The controller changes first and the row follows it. After the wait the row is read
        // directly, so it must be up to date by the time the new state can be seen.
        QTRY_VERIFY(shell.trayOnlyMode());
        QVERIFY(panel->trayOnlyRow()->isOn());
        QTest::mouseClick(panel->trayOnlyRow(), Qt::LeftButton);
        QTRY_VERIFY(!shell.trayOnlyMode());
        QVERIFY(!panel->trayOnlyRow()->isOn());

        // A click on the title counts as much as one on the switch.
        QVERIFY(shell.minimizeToTray());
        // Four pixels from the left edge is over the title, far from the switch; the earlier
        // clicks without a position land in the middle of the row.
        QTest::mouseClick(panel->minimizeToTrayRow(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(4, panel->minimizeToTrayRow()->height() / 2));
        QTRY_VERIFY(!shell.minimizeToTray());
        QVERIFY(!panel->minimizeToTrayRow()->isOn());

        QTest::mouseClick(panel->autoPlayRow(), Qt::LeftButton);
        QTRY_VERIFY(h.model().autoPlayOnLaunch());
        QVERIFY(panel->autoPlayRow()->isOn());
        // The keyboard toggles a focused row as well.
        panel->autoPlayRow()->setFocus();
        QTest::keyClick(panel->autoPlayRow(), Qt::Key_Space);
        QTRY_VERIFY(!h.model().autoPlayOnLaunch());
        QTest::mouseClick(panel->pauseKeepsLastMinuteRow(), Qt::LeftButton);
        QTRY_VERIFY(h.model().pauseKeepsLastMinute());
        QVERIFY(panel->pauseKeepsLastMinuteRow()->isOn());
        // Looks into the preferences store, past the model's own copy. The optional tells a stored
        // "false" from a key that was never written.
        QCOMPARE(h.model().preferencesStore()->readBool(QLatin1String("pauseKeepsLastMinute")),
                 std::optional<bool>(true));
        QTest::mouseClick(panel->trackNotificationsRow(), Qt::LeftButton);
        QTRY_VERIFY(h.model().trackNotifications());
        QVERIFY(panel->trackNotificationsRow()->isOn());
        QCOMPARE(h.model().preferencesStore()->readBool(QLatin1String("trackNotifications")),
                 std::optional<bool>(true));

        // State changed elsewhere shows at once.
        awaitBlocking(shell.setTrayOnlyMode(true));
        QVERIFY(panel->trayOnlyRow()->isOn());
        awaitBlocking(h.model().setAutoPlayOnLaunch(true));
        QVERIFY(panel->autoPlayRow()->isOn());
        awaitBlocking(h.model().setPauseKeepsLastMinute(false));
        // The click above had turned this on, so the row really has to change back; the same goes
        // for the notifications row below.
        QVERIFY(!panel->pauseKeepsLastMinuteRow()->isOn());
        awaitBlocking(h.model().setTrackNotifications(false));
        QVERIFY(!panel->trackNotificationsRow()->isOn());
    }

    void switchRowLeavesItsStateToTheOwner() {
        QWidget window;
        auto* row = new SettingsSwitchRow(&window);
        row->setTitle(QStringLiteral("Title"));
        row->resize(300, 48);
        window.show();
        QSignalSpy toggled(row, &SettingsSwitchRow::toggled);

        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(toggled.count(), 1);
        // The signal carries the state being asked for, the opposite of the one shown. The row
        // stays off, with its knob at position 0, until the owner calls setOn().
        QCOMPARE(toggled.at(0).at(0).toBool(), true);
        QVERIFY(!row->isOn());
        QCOMPARE(row->knobPosition(), 0.0);

        // The owner's answer slides the knob over in 120 ms.
        row->setOn(true);
        QVERIFY(row->isOn());
        // Read right after the call, so the knob must still be on its way: a jump to the end would
        // fail here. The state itself switches at once.
        QVERIFY(row->knobPosition() < 1.0);
        QTRY_COMPARE_WITH_TIMEOUT(row->knobPosition(), 1.0, 1000);
        QTest::mouseClick(row, Qt::LeftButton);
        // The row now shows "on" and asks for "off". The owner does not answer, so it stays on,
        // and the accessibility check below still expects it checked.
        QCOMPARE(toggled.at(1).at(0).toBool(), false);

        // Assistive technology sees a check box named by the title, checked as the owner says.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
        QVERIFY(accessible != nullptr);
        QCOMPARE(accessible->role(), QAccessible::CheckBox);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Title"));
        QVERIFY(accessible->state().checkable);
        QVERIFY(accessible->state().checked);
        row->setOn(false);
        QVERIFY(!accessible->state().checked);
        // Toggling through accessibility must behave like a click: one more request, with the row
        // unchanged. The row was just set off, so the request is for "on".
        accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(toggled.count(), 3);
        QCOMPARE(toggled.at(2).at(0).toBool(), true);
        QVERIFY(!row->isOn());

        // A press that leaves the row before release is no click.
        QTest::mousePress(row, Qt::LeftButton);
        // The release position is 10 px above and left of the row, while the press was in its
        // middle. The count stays at 3.
        QTest::mouseRelease(row, Qt::LeftButton, Qt::NoModifier, QPoint(-10, -10));
        QCOMPARE(toggled.count(), 3);
    }

    void clearHistoryButtonAsksTheScreen() {
        AppHarness h(inLanguage(QStringLiteral("en"), 2));
        QVERIFY(h.started());
        SettingsPanel* panel = showPanel(*h.app, QSize(600, 640));
        QSignalSpy requested(panel, &SettingsPanel::clearHistoryRequested);
        QTest::mouseClick(panel->clearHistoryButton(), Qt::LeftButton);
        // The panel's part ends with this signal; asking for the word and clearing are left to
        // whoever listens. Here only the test's spy sees the request from this separate panel.
        QCOMPARE(requested.count(), 1);
        // The panel itself clears nothing: a while without a change shows it.
        QTest::qWait(20);
        QCOMPARE(h.model().historyEntries().size(), 2);
    }

    void screenClearsHistoryOnlyAfterConfirmation() {
        AppHarness h(inLanguage(QStringLiteral("en"), 3));
        QVERIFY(h.started());
        h.app->resize(1000, 760);
        h.app->show();
        PlayerScreen& screen = h.app->screen();
        // Opens the screen's own panel, the one whose request the screen answers, instead of
        // laying a separate one over it.
        screen.toggleSettings();
        SettingsPanel* panel = screen.settingsPanel();
        QVERIFY(panel != nullptr);

        // Cancelled first: nothing goes.
        QTest::mouseClick(panel->clearHistoryButton(), Qt::LeftButton);
        QPointer<ClearHistoryDialog> dialog = screen.findChild<ClearHistoryDialog*>();
        QVERIFY(dialog != nullptr);
        QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        // Waits until the cancelled dialog is really deleted. Otherwise the search after the next
        // click could return the old one.
        QTRY_VERIFY(dialog.isNull());
        QCOMPARE(h.model().historyEntries().size(), 3);

        // Each opening starts empty; confirmed, the history goes and the panel stays.
        QTest::mouseClick(panel->clearHistoryButton(), Qt::LeftButton);
        dialog = screen.findChild<ClearHistoryDialog*>();
        QVERIFY(dialog != nullptr);
        QCOMPARE(dialog->field()->text(), QString());
        typeText(dialog->field(), QStringLiteral(" delete "));
        QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
        // Clearing continues after the click has returned, so the size is polled. The settings
        // must then still be open, with the very same panel object and not a rebuilt one.
        QTRY_COMPARE(h.model().historyEntries().size(), 0);
        QCOMPARE(screen.bodyLayout(), PlayerScreen::BodyLayout::settings);
        QCOMPARE(screen.settingsPanel(), panel);
    }

    // The export writes what the button names, in the format of the filter picked or the
    // name's extension; the rows themselves are checked in tst_history_export.
    void exportWritesAllPlaysOrTheSearchResults_data() {
        QTest::addColumn<bool>("allPlays");
        QTest::addColumn<QString>("fileName");
        // Which filter the simulated file dialog reports. It decides only for a name without an
        // extension: "plays" becomes plays.json, while "plays.csv" stays CSV despite the JSON
        // filter. "found.JSON" is JSON under the CSV filter, whatever its case.
        QTest::addColumn<bool>("jsonFilter");
        QTest::addColumn<QStringList>("titles");
        // Newest first: the play recorded during the test, then the four stored ones. The order of
        // the exported rows is compared as well.
        const QStringList all{"Zebra", "Track 0", "Track 1", "Track 2", "Track 3"};
        QTest::newRow("all plays, JSON by the filter") << true << "plays" << true << all;
        QTest::newRow("all plays, CSV by the name") << true << "plays.csv" << true << all;
        QTest::newRow("search results, JSON by the name")
            << false << "found.JSON" << false << QStringList{"Zebra"};
    }
    void exportWritesAllPlaysOrTheSearchResults() {
        QFETCH(bool, allPlays);
        QFETCH(QString, fileName);
        QFETCH(bool, jsonFilter);
        QFETCH(QStringList, titles);
        // Created before the harness, so it already listens when the application starts and lasts
        // until after it is gone.
        MessageCapture log;
        AppHarness h(inLanguage(QStringLiteral("en"), 4));
        QVERIFY(h.started());
        SettingsPanel* panel = showPanel(*h.app, QSize(600, 700));
        // Without a search there are no results to export, so the button must be off until a query
        // finds something.
        QVERIFY(!panel->exportSearchResultsButton()->isEnabled());
        // Heard now: the newest play, and the only one a search for it finds.
        awaitBlocking(h.model().history().recordPlay(
            NowPlaying(QStringLiteral("Zebra"), QStringLiteral("Łona"), {}, {}), std::nullopt,
            QStringLiteral("łona|zebra")));
        awaitBlocking(h.model().setHistorySearchQuery(QStringLiteral("zebra")));
        QTRY_VERIFY(panel->exportSearchResultsButton()->isEnabled());

        QTemporaryDir dir;
        const QString chosen = dir.filePath(fileName);
        // Stands in for the file dialog: it returns the chosen path and hands the picked filter
        // back through the pointer. It refers to locals of this test, so it must not be called
        // once the test has returned.
        panel->setExportPathChooser([&](QWidget*, QString* filter) {
            const AppLocalizations* texts = AppLocalizations::of(panel);
            *filter = jsonFilter ? texts->jsonFileFilter() : texts->csvFileFilter();
            return chosen;
        });
        QTest::mouseClick(
            allPlays ? panel->exportAllPlaysButton() : panel->exportSearchResultsButton(),
            Qt::LeftButton);
        QTRY_VERIFY(panel->exportStatus()->isVisible());
        // The expected final name. Only the row without an extension gets one added, and that row
        // picks the JSON filter.
        const QString written =
            QFileInfo(chosen).suffix().isEmpty() ? chosen + QStringLiteral(".json") : chosen;
        QCOMPARE(panel->exportStatus()->text(), QStringLiteral("History exported to ") + written);
        // The prefix covers "exported" as well as "export to ... failed", so exactly one success
        // line also rules out a logged failure.
        QCOMPARE(log.startingWith(QStringLiteral("[history] export")),
                 QStringList{QStringLiteral("[history] exported %1 plays to %2")
                                 .arg(titles.size())
                                 .arg(written)});

        QFile file(written);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QStringList found;
        if (written.endsWith(QStringLiteral(".csv"))) {
            const QList<QByteArray> rows = bytes.split('\n');
            // Lines end in CR LF. Splitting at the line feed leaves the carriage return on the
            // header, which is why it is part of the expected text.
            QCOMPARE(rows.value(0), QByteArray("played_at,artist,title,cover_url,liked\r"));
            // Skips the header and the empty piece behind the final line break. Five plays give 7
            // pieces, so mid(1, 5) keeps the plays.
            for (const QByteArray& row : rows.mid(1, rows.size() - 2)) {
                // The title is the third column. A plain split at commas is enough as long as the
                // fields up to the title contain none.
                found.append(QString::fromUtf8(row.split(',').value(2)));
            }
        } else {
            for (const QJsonValue play : QJsonDocument::fromJson(bytes).array()) {
                found.append(play[u"title"].toString());
            }
        }
        QCOMPARE(found, titles);
    }

    void exportFailureIsLoggedAndShown() {
        MessageCapture log;
        AppHarness h(inLanguage(QStringLiteral("pl"), 2));
        QVERIFY(h.started());
        SettingsPanel* panel = showPanel(*h.app, QSize(600, 700));
        QTemporaryDir dir;
        // The directory "missing" is never created, so the file cannot be opened for writing.
        const QString path = dir.filePath(QStringLiteral("missing/plays.csv"));
        panel->setExportPathChooser([&](QWidget*, QString*) { return path; });
        QTest::mouseClick(panel->exportAllPlaysButton(), Qt::LeftButton);
        QTRY_VERIFY(panel->exportStatus()->isVisible());
        // Only the translated beginning is compared, as the reason behind it may differ between
        // systems.
        QVERIFY2(panel->exportStatus()->text().startsWith(
                     QStringLiteral("Nie udało się wyeksportować historii: ")),
                 qPrintable(panel->exportStatus()->text()));
        // The failure must be logged once, with the full path, and must leave no file behind.
        QCOMPARE(
            log.startingWith(QStringLiteral("[history] export to %1 failed: ").arg(path)).size(),
            1);
        QVERIFY(!QFile::exists(path));

        // Cancelling the dialog writes and shows nothing new.
        const QString shown = panel->exportStatus()->text();
        const auto before = log.lines().size();
        panel->setExportPathChooser([](QWidget*, QString*) { return QString(); });
        QTest::mouseClick(panel->exportAllPlaysButton(), Qt::LeftButton);
        // Lets events that are already waiting run first, so a late reaction to the click would
        // still be seen by the checks below.
        QTest::qWait(0);
        QCOMPARE(panel->exportStatus()->text(), shown);
        QCOMPARE(log.lines().size(), before);
    }

    void versionWithoutAnyReads_data() {
        QTest::addColumn<QString>("systemLanguage");
        QTest::addColumn<QString>("expected");
        QTest::newRow("English") << "en-US"
                                 << "unknown";
        QTest::newRow("Polish") << "pl-PL"
                                << "nieznana";
    }
    void versionWithoutAnyReads() {
        QFETCH(QString, systemLanguage);
        QFETCH(QString, expected);
        // Nothing is stored in its new directory, so the language comes from the system language
        // given here.
        VersionlessApp fixture(systemLanguage);
        PlayerModel& model = fixture.app->model();
        // Reads the panel only after start-up is complete, so a missing version is the final
        // result and not one still being looked up. The limit is 10 seconds.
        QVERIFY(QTest::qWaitFor([&] { return model.isInitialized(); }, 10'000));
        QCOMPARE(model.versionLabel(), std::nullopt);
        auto* panel = new SettingsPanel(model, fixture.app->desktopShell(), fixture.app.get());
        // The model has no label at all; the word for "unknown" comes from the panel in the
        // current language. The text is set on construction, so the panel need not be shown.
        QCOMPARE(panel->versionText()->text(), expected);
    }
};

QTEST_MAIN(TstSettingsPanel)
#include "tst_settings_panel.moc"
