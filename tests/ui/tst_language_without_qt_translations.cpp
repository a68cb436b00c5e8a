#include <QEvent>
#include <QTest>

#include "app_harness.h"
#include "message_capture.h"
#include "ui/console_window_button.h"
#include "ui/player_screen.h"
#include "ui/quality_titlebar_button.h"
#include "ui/radio_title_bar.h"

namespace {

/// Counts the paint events a widget gets.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget* widget) : QObject(widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};

}  // namespace

/// A language switch on a machine without Qt's own translations: Qt then sends no
/// LanguageChange event, and every text must still follow the model's notification.
class TestLanguageWithoutQtTranslations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void paintedCaptionsFollowTheLanguage() {
        MessageCapture log;
        AppHarness h;
        QVERIFY(h.started());
        h.app->show();
        RadioTitleBar* bar = h.app->screen().titleBar();
        QVERIFY(QTest::qWaitForWindowExposed(h.app.get()));
        QList<QWidget*> keys{bar->qualityButton(), bar->settingsButton(), bar->minimizeButton(),
                             bar->maximizeButton(), bar->quitButton()};
        QList<PaintCounter*> counters;
        for (QWidget* key : keys) {
            counters << new PaintCounter(key);
        }
        QTest::qWait(50);  // the first frame's paints are not counted
        QStringList before;
        for (int i = 0; i < keys.size(); ++i) {
            counters[i]->paints = 0;
            before << keys[i]->accessibleName();
        }

        awaitBlocking(h.model().setLanguageMode(LanguageMode::polish));
        QVERIFY(!log.lines().filter(QStringLiteral("[l10n] no Qt translations for pl")).isEmpty());
        int changed = 0;
        for (int i = 0; i < keys.size(); ++i) {
            // A key whose words are the same in both languages ("MIN") need not repaint.
            if (keys[i]->accessibleName() != before[i]) {
                ++changed;
                QTRY_VERIFY2(counters[i]->paints > 0, qPrintable(keys[i]->accessibleName()));
            }
        }
        QVERIFY(changed >= 3);
        QCOMPARE(bar->quitButton()->caption(), QStringLiteral("WYŁ"));
    }
};

QTEST_MAIN(TestLanguageWithoutQtTranslations)
#include "tst_language_without_qt_translations.moc"
