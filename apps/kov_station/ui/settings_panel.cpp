/*
 * Builds a scrolling column of drop-downs, switches, buttons and status lines, and ties it to the
 * player model and the desktop settings. A choice starts a call on one of those two; their change
 * signals run refresh(), which reads the state again and writes it into the controls. Since
 * refresh() also runs after the panel's own changes, it blocks the drop-downs' signals while it
 * writes to them. History export is a coroutine: it asks for a path, may wait for the plays to be
 * fetched, writes the file and shows the outcome.
 */
#include "ui/settings_panel.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <optional>

#include "async/start_detached.h"
#include "history/history_export.h"
#include "l10n/app_localizations.h"
#include "player/player_model.h"
#include "player/sleep_timer.h"
#include "text/remote_text.h"
#include "ui/bouncing_scroll_area.h"
#include "ui/desktop_settings.h"
#include "ui/plain_label.h"
#include "ui/settings_switch_row.h"
#include "ui/ui_colors.h"

namespace {

/// The language modes the drop-down offers, in its order.
constexpr std::array<LanguageMode, 3> languageModes{LanguageMode::system, LanguageMode::english,
                                                    LanguageMode::polish};

const QColor sectionInk{0xBE, 0xBE, 0xBE};
const QColor fieldFill{0x12, 0x12, 0x12};
const QColor fieldBorder{0x26, 0x26, 0x26};

/// An entry of the open list: a roomy dark line, the selected language in the accent.
class LanguageItemDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The extra 28 pixels are the 14 of margin that paint() leaves on either side of the text.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {QStyledItemDelegate::sizeHint(option, index).width() + 28, 38};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // Selection goes before hover in the fill, and hover leaves the ink white; a line with
        // neither keeps the list's own background.
        const bool current = option.state & QStyle::State_Selected;
        const bool hovered = option.state & QStyle::State_MouseOver;
        if (current || hovered) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(current ? QColor(0x2A, 0x2A, 0x12) : QColor(0x1E, 0x1E, 0x1E));
            painter->drawRoundedRect(QRectF(option.rect).adjusted(4, 2, -4, -2), 6, 6);
        }
        painter->setPen(current ? UiColors::accent : QColor(Qt::white));
        painter->setFont(option.font);
        painter->drawText(option.rect.adjusted(14, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data(Qt::DisplayRole).toString());
        // The painter belongs to the view, so the pen, brush and font set here must not carry over
        // to what it draws next.
        painter->restore();
    }
};

/// The closed drop-down drawn in the console look; the list it opens is dark as well.
class LanguageBox final : public QComboBox {
public:
    explicit LanguageBox(QWidget* parent) : QComboBox(parent) {
        setFixedHeight(44);
        setCursor(Qt::PointingHandCursor);
        // Repaints the box as the pointer enters and leaves, which the hover border in
        // paintEvent() relies on.
        setAttribute(Qt::WA_Hover);
        QFont face = font();
        face.setPixelSize(14);
        face.setWeight(QFont::Medium);
        setFont(face);
        // paintEvent() draws the closed box with its own colours; the palette is for the list and
        // its frame.
        QPalette dark = palette();
        for (const QPalette::ColorRole role :
             {QPalette::Base, QPalette::Window, QPalette::Button}) {
            dark.setColor(role, fieldFill);
        }
        for (const QPalette::ColorRole role :
             {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
            dark.setColor(role, Qt::white);
        }
        dark.setColor(QPalette::Highlight, QColor(0x2A, 0x2A, 0x12));
        dark.setColor(QPalette::HighlightedText, UiColors::accent);
        dark.setColor(QPalette::Light, fieldBorder);
        dark.setColor(QPalette::Dark, fieldBorder);
        dark.setColor(QPalette::Mid, fieldBorder);
        dark.setColor(QPalette::Shadow, Qt::black);
        setPalette(dark);
        // The box is the delegate's parent and deletes it.
        setItemDelegate(new LanguageItemDelegate(this));
        // The list opens in a window of its own, which takes no palette from its parent.
        view()->setFont(face);
        view()->setPalette(dark);
        view()->window()->setPalette(dark);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in, so the one-pixel border falls on whole pixels instead of blurring over
        // two.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor border = hasFocus()     ? UiColors::accent
                              : underMouse() ? QColor(0x3A, 0x3A, 0x3A)
                                             : fieldBorder;
        painter.setPen(QPen(border, 1));
        painter.setBrush(fieldFill);
        painter.drawRoundedRect(box, 8, 8);

        // Room is kept for the chevron: in a box 150 wide the text runs from 14.5 to 121.5 and the
        // chevron from 123.5 to 133.5. Longer text is elided.
        const double chevronRight = box.right() - 16;
        const QRectF text(box.left() + 14, box.top(), chevronRight - 12 - box.left() - 14,
                          box.height());
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(currentText(), Qt::ElideRight,
                                                  static_cast<int>(text.width())));

        QPainterPath chevron;
        const QPointF middle(chevronRight - 5, box.center().y() + 2);
        chevron.moveTo(middle + QPointF(-5, -4));
        chevron.lineTo(middle);
        chevron.lineTo(middle + QPointF(5, -4));
        painter.setPen(QPen(sectionInk, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(chevron);
    }
};

/// The column keeps its rows at their natural heights: a body too short for them scrolls it
/// rather than squeezing them.
class SettingsColumn final : public QWidget {
public:
    using QWidget::QWidget;
    // A resizable scroll area shrinks its widget no further than this hint, so handing out the
    // full natural height makes it scroll.
    QSize minimumSizeHint() const override {
        return {QWidget::minimumSizeHint().width(), sizeHint().height()};
    }
};

}  // namespace

// Creates the controls without texts, stacks them in the column, then connects them; the closing
// refresh() fills in values and texts. The rows take column_ as their parent, so column_ must stay
// declared before them, as members are built in declaration order. model_ and desktop_ are
// references and must outlive the panel.
SettingsPanel::SettingsPanel(PlayerModel& model, DesktopSettings& desktop, QWidget* parent)
    : QWidget(parent),
      model_(model),
      desktop_(desktop),
      column_(new SettingsColumn(this)),
      heading_(PlainLabel::create(column_, 20, QFont::ExtraBold, UiColors::accent)),
      languageSection_(PlainLabel::create(column_, 14, QFont::DemiBold, sectionInk)),
      language_(new LanguageBox(column_)),
      desktopSection_(PlainLabel::create(column_, 14, QFont::DemiBold, sectionInk)),
      minimizeToTray_(new SettingsSwitchRow(column_)),
      trayOnly_(new SettingsSwitchRow(column_)),
      trackNotifications_(new SettingsSwitchRow(column_)),
      playbackSection_(PlainLabel::create(column_, 14, QFont::DemiBold, sectionInk)),
      autoPlay_(new SettingsSwitchRow(column_)),
      pauseKeepsLastMinute_(new SettingsSwitchRow(column_)),
      sleepTimerLabel_(PlainLabel::create(column_, 15, QFont::DemiBold, Qt::white)),
      sleepTimer_(new LanguageBox(column_)),
      clearHistory_(new QPushButton(column_)),
      exportAll_(new QPushButton(column_)),
      exportResults_(new QPushButton(column_)),
      exportStatus_(PlainLabel::create(column_, 13, QFont::Medium, sectionInk)),
      versionSection_(PlainLabel::create(column_, 14, QFont::DemiBold, sectionInk)),
      version_(PlainLabel::create(column_, 13, QFont::Medium, Qt::white)) {
    setObjectName(QStringLiteral("settingsPanel"));

    // Entries start without text, which refresh() supplies. Their order is that of languageModes,
    // and the activated handler turns an index straight back into a mode.
    for (const LanguageMode mode : languageModes) {
        language_->addItem(QString(), languageModeName(mode));
    }
    // Each entry carries its minutes as data, with 0 for off; the label and the call to start()
    // both come from that number.
    sleepTimer_->addItem(QString(), 0);
    for (const int minutes : SleepTimer::choices) {
        sleepTimer_->addItem(QString(), minutes);
    }
    sleepTimer_->setFixedWidth(150);

    clearHistory_->setCursor(Qt::PointingHandCursor);
    clearHistory_->setMinimumHeight(42);
    clearHistory_->setStyleSheet(QStringLiteral(
        "QPushButton { color: #FF5C5C; background: #2A1414; border: 1px solid #2A1414;"
        " border-radius: 8px; padding: 0 16px; font-size: 14px; font-weight: 600; }"
        "QPushButton:hover { background: #341818; border-color: #341818; }"
        "QPushButton:pressed { background: #401C1C; border-color: #401C1C; }"
        "QPushButton:focus { border-color: #7A2E2E; }"));
    for (QPushButton* button : {exportAll_, exportResults_}) {
        button->setCursor(Qt::PointingHandCursor);
        button->setMinimumHeight(36);
        button->setStyleSheet(QStringLiteral(
            "QPushButton { color: #FFFFFF; background: #1E1E1E; border: 1px solid #2C2C2C;"
            " border-radius: 8px; padding: 0 14px; font-size: 13px; font-weight: 600; }"
            "QPushButton:hover { background: #262626; }"
            "QPushButton:pressed { background: #2E2E2E; }"
            "QPushButton:focus { border-color: #4A4A4A; }"
            "QPushButton:disabled { color: #6A6A6A; }"));
    }
    exportStatus_->setWordWrap(true);
    exportStatus_->setContentsMargins(0, 6, 0, 0);
    exportStatus_->hide();
    // The default chooser opens a save dialog. An empty result means no export, whether the dialog
    // was cancelled or there are no texts; selectedFilter carries the starting filter in and the
    // listener's pick out.
    chooseExportPath_ = [](QWidget* parent, QString* selectedFilter) {
        const AppLocalizations* texts = AppLocalizations::of(parent);
        if (texts == nullptr) {
            return QString();
        }
        return QFileDialog::getSaveFileName(
            parent, texts->exportHistoryDialogTitle(),
            QDir::home().filePath(QStringLiteral("kov_station_history.csv")),
            texts->csvFileFilter() + QStringLiteral(";;") + texts->jsonFileFilter(),
            selectedFilter);
    };
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* items = new QVBoxLayout(column_);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);
    items->addWidget(heading_);
    items->addSpacing(12);
    items->addWidget(languageSection_);
    items->addSpacing(10);
    items->addWidget(language_);
    items->addSpacing(16);
    items->addWidget(desktopSection_);
    items->addSpacing(10);
    items->addWidget(minimizeToTray_);
    items->addWidget(trayOnly_);
    items->addWidget(trackNotifications_);
    items->addSpacing(16);
    items->addWidget(playbackSection_);
    items->addSpacing(10);
    items->addWidget(autoPlay_);
    items->addWidget(pauseKeepsLastMinute_);
    items->addSpacing(6);
    auto* sleepRow = new QHBoxLayout;
    sleepRow->setContentsMargins(0, 0, 0, 0);
    sleepRow->addWidget(sleepTimerLabel_, 1, Qt::AlignVCenter);
    sleepRow->addWidget(sleepTimer_);
    items->addLayout(sleepRow);
    items->addSpacing(18);
    items->addWidget(clearHistory_);
    items->addSpacing(10);
    items->addWidget(exportAll_);
    items->addSpacing(8);
    items->addWidget(exportResults_);
    // Hidden until the first export, and then set off from the buttons by its own margin.
    items->addWidget(exportStatus_);
    items->addSpacing(18);
    items->addWidget(versionSection_);
    items->addSpacing(8);
    items->addWidget(version_);
    // Takes the spare height, so the rows stay together at the top of a tall panel.
    items->addStretch(1);

    // The column grows with the body up to its maximum; the rest of the width stays empty. A
    // body shorter than the column (the smallest window) scrolls it.
    column_->setMaximumWidth(maximumColumnWidth);
    column_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* scroll = new BouncingScrollArea(BouncingScrollArea::Ends::Stop, this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the column follow the viewport's size, within its maximum width and its minimum height.
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #3A3A3A; border-radius: 3px; min-height: 32px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    // Hands the column over to the scroll area, which becomes responsible for deleting it.
    scroll->setWidget(column_);
    // setWidget() fills the column with the window colour; the body's gradient shows instead.
    column_->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(scroll, 1);

    // activated fires for the listener's choices and not for setCurrentIndex(), so refresh()
    // cannot set off another change. The range check comes first because a negative index would
    // turn huge as size_t.
    connect(language_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(languageModes.size())) {
            startDetached(model_.setLanguageMode(languageModes[static_cast<size_t>(index)]));
        }
    });
    // The signal only starts the change; refresh() then sets the switch to what the settings
    // really hold.
    connect(minimizeToTray_, &SettingsSwitchRow::toggled, this,
            [this](bool on) { startDetached(desktop_.setMinimizeToTray(on)); });
    connect(trayOnly_, &SettingsSwitchRow::toggled, this,
            [this](bool on) { startDetached(desktop_.setTrayOnlyMode(on)); });
    connect(trackNotifications_, &SettingsSwitchRow::toggled, this,
            [this](bool on) { startDetached(model_.setTrackNotifications(on)); });
    connect(autoPlay_, &SettingsSwitchRow::toggled, this,
            [this](bool on) { startDetached(model_.setAutoPlayOnLaunch(on)); });
    connect(pauseKeepsLastMinute_, &SettingsSwitchRow::toggled, this,
            [this](bool on) { startDetached(model_.setPauseKeepsLastMinute(on)); });
    // Off goes the same way as the other entries, as start(0).
    connect(sleepTimer_, &QComboBox::activated, this,
            [this](int index) { model_.sleepTimer().start(sleepTimer_->itemData(index).toInt()); });
    connect(&model_.sleepTimer(), &SleepTimer::changed, this, &SettingsPanel::refresh);
    // Nothing is cleared here: the click is passed on as a request to the owner.
    connect(clearHistory_, &QPushButton::clicked, this, &SettingsPanel::clearHistoryRequested);
    connect(exportAll_, &QPushButton::clicked, this,
            [this] { startDetached(exportHistory(true)); });
    connect(exportResults_, &QPushButton::clicked, this,
            [this] { startDetached(exportHistory(false)); });
    // Needed for the results button, whose state depends on the history's search text.
    connect(&model_.history(), &HistoryFeed::historyChanged, this, &SettingsPanel::refresh);
    connect(&model_.settings(), &ListenerSettings::autoPlayOnLaunchChanged, this,
            &SettingsPanel::refresh);
    connect(&model_.settings(), &ListenerSettings::languageModeChanged, this,
            &SettingsPanel::refresh);
    connect(&model_.settings(), &ListenerSettings::pauseKeepsLastMinuteChanged, this,
            &SettingsPanel::refresh);
    connect(&model_.settings(), &ListenerSettings::trackNotificationsChanged, this,
            &SettingsPanel::refresh);
    connect(&model_, &PlayerModel::versionLabelChanged, this, &SettingsPanel::refresh);
    connect(&desktop_, &DesktopSettings::changed, this, &SettingsPanel::refresh);
    refresh();
}

// Copies the whole state into the controls, so it can run as often as signals arrive. Values come
// first, as they need no texts; labels follow and are skipped while no localization is found.
void SettingsPanel::refresh() {
    minimizeToTray_->setOn(desktop_.minimizeToTray());
    trayOnly_->setOn(desktop_.trayOnlyMode());
    trackNotifications_->setOn(model_.trackNotifications());
    autoPlay_->setOn(model_.autoPlayOnLaunch());
    pauseKeepsLastMinute_->setOn(model_.pauseKeepsLastMinute());
    // The results are what the list shows for a search; without one, all plays is the export.
    exportResults_->setEnabled(!trimWhiteSpace(model_.history().searchQuery()).isEmpty());

    {
        const QSignalBlocker quiet(sleepTimer_);
        // findData() gives -1 for a number of minutes that is not offered, and the box then falls
        // back to entry 0, off.
        const int index = sleepTimer_->findData(model_.sleepTimer().minutes());
        if (sleepTimer_->currentIndex() != index) {
            sleepTimer_->setCurrentIndex(std::max(0, index));
        }
    }
    {
        // Re-labelling and re-selecting is not a choice of the listener.
        const QSignalBlocker quiet(language_);
        // The place in the array is also the entry's index: system is 0, english 1, polish 2.
        const auto found =
            std::find(languageModes.begin(), languageModes.end(), model_.languageMode());
        const int index = static_cast<int>(found - languageModes.begin());
        if (language_->currentIndex() != index) {
            language_->setCurrentIndex(index);
        }
    }

    const AppLocalizations* texts = AppLocalizations::of(this);
    if (texts == nullptr) {
        return;
    }
    heading_->setText(texts->settingsTitle());
    languageSection_->setText(texts->languageSection());
    {
        const QSignalBlocker quiet(language_);
        // Must follow the order of languageModes, or a label would stand for a different mode than
        // the one it sets.
        const QStringList names{texts->languageSystem(), texts->languageEnglish(),
                                texts->languagePolish()};
        for (int i = 0; i < names.size(); ++i) {
            if (language_->itemText(i) != names[i]) {
                language_->setItemText(i, names[i]);
            }
        }
        language_->setAccessibleName(texts->languageSection());
        // The box paints its current text itself, so new labels need a repaint of the closed box
        // too.
        language_->update();
    }
    desktopSection_->setText(texts->desktopBehaviorSection());
    minimizeToTray_->setTitle(texts->minimizeToTrayLabel());
    minimizeToTray_->setSubtitle(QString());
    trayOnly_->setTitle(texts->trayOnlyLabel());
    // Picked by tray availability on each refresh, so the hint follows the desktop's state as well
    // as the language.
    trayOnly_->setSubtitle(desktop_.isTrayAvailable() ? texts->trayOnlyAvailableHint()
                                                      : texts->trayUnavailableHint());
    trackNotifications_->setTitle(texts->trackNotificationsLabel());
    trackNotifications_->setSubtitle(QString());
    playbackSection_->setText(texts->playbackBehaviorSection());
    autoPlay_->setTitle(texts->autoPlayLabel());
    autoPlay_->setSubtitle(texts->autoPlayHint());
    pauseKeepsLastMinute_->setTitle(texts->pauseKeepsLastMinuteLabel());
    pauseKeepsLastMinute_->setSubtitle(QString());
    sleepTimerLabel_->setText(texts->sleepTimerLabel());
    {
        const QSignalBlocker quiet(sleepTimer_);
        for (int i = 0; i < sleepTimer_->count(); ++i) {
            // The label is made from the stored minutes, so another choice in SleepTimer::choices
            // needs no change here.
            const int minutes = sleepTimer_->itemData(i).toInt();
            sleepTimer_->setItemText(
                i, minutes == 0 ? texts->sleepTimerOff() : texts->sleepTimerMinutes(minutes));
        }
        sleepTimer_->setAccessibleName(texts->sleepTimerLabel());
        sleepTimer_->update();
    }
    clearHistory_->setText(texts->clearHistoryButton());
    exportAll_->setText(texts->exportAllPlaysButton());
    exportResults_->setText(texts->exportSearchResultsButton());
    versionSection_->setText(texts->versionSection());
    // The model may have no version label; if one arrives later, versionLabelChanged runs this
    // again.
    version_->setText(model_.versionLabel().value_or(texts->unknownVersion()));
}

// Replaces the save dialog with another way to pick a path. The chooser gets the parent and the
// filter to fill in, and returns an empty path to cancel; an empty chooser cancels every export.
void SettingsPanel::setExportPathChooser(ExportPathChooser chooser) {
    chooseExportPath_ = std::move(chooser);
}

// Runs from the path question to the status line; allPlays chooses between fetching the full
// history and taking the entries the feed holds now. A failed fetch and a failed write end in the
// same error, so both are logged and shown alike, and a cancelled dialog leaves the status line
// untouched.
QCoro::Task<> SettingsPanel::exportHistory(bool allPlays) {
    // Turns null when the panel is destroyed. It lives in the coroutine's frame, so it can be read
    // even after the panel is gone.
    QPointer<SettingsPanel> self(this);
    const AppLocalizations* texts = AppLocalizations::of(this);
    if (texts == nullptr) {
        qWarning().noquote() << QStringLiteral("[history] export not started: no texts");
        co_return;
    }
    // CSV is the filter offered first, and also the fallback below for any pick other than JSON.
    QString filter = texts->csvFileFilter();
    QString path = chooseExportPath_ ? chooseExportPath_(this, &filter) : QString();
    if (path.isEmpty()) {
        co_return;  // cancelled
    }
    // A name without an extension takes the one of the filter picked.
    if (QFileInfo(path).suffix().isEmpty()) {
        path +=
            filter == texts->jsonFileFilter() ? QStringLiteral(".json") : QStringLiteral(".csv");
    }
    // Empty as long as nothing has failed; it decides over the writing, the logging and the shown
    // text below.
    std::optional<QString> error;
    QList<NowPlayingHistoryEntry> entries;
    if (allPlays) {
        try {
            // The only suspension point: the event loop runs on during the fetch, so the panel can
            // be destroyed or its language changed before the next step.
            entries = co_await model_.history().fetchAllPlays();
        } catch (const std::exception& failure) {
            // Kept rather than thrown on, so the failure reaches the listener through the status
            // line.
            error = QString::fromUtf8(failure.what());
        }
        // The code below uses members again, so a panel destroyed meanwhile ends the export with
        // no file written.
        if (!self) {
            co_return;
        }
    } else {
        // This path does not suspend, so the panel needs no second check.
        entries = model_.history().entries();
    }
    // After a failed fetch no file is written. The format comes from the final path, so an
    // extension added above counts as well.
    if (!error) {
        error = HistoryExport::writeFile(path, HistoryExport::formatForPath(path), entries);
    }
    // Looked up again, as the pointer from before the fetch may no longer be the current one.
    texts = AppLocalizations::of(this);
    if (error) {
        // Both strings go into one arg() call, so a percent sign in the path is not taken for a
        // placeholder.
        qWarning().noquote() << QStringLiteral("[history] export to %1 failed: %2")
                                    .arg(logSafe(path), logSafe(*error));
    } else {
        qInfo().noquote() << QStringLiteral("[history] exported %1 plays to %2")
                                 .arg(entries.size())
                                 .arg(logSafe(path));
    }
    if (texts != nullptr) {
        exportStatus_->setText(error ? texts->historyExportFailed(*error)
                                     : texts->historyExported(QDir::toNativeSeparators(path)));
        // Stays visible from the first outcome on; later exports replace its text.
        exportStatus_->show();
    }
}

// The constructor may run before a localization can be found from here, so a new parent brings
// another attempt to read the texts.
void SettingsPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ParentChange) {
        refresh();
    }
    QWidget::changeEvent(event);
}
