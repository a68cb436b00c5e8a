#pragma once

#include <QWidget>

class CoverImageLoader;
class HistoryList;
class HistorySearchField;
class LinkOpener;
class PlayerModel;
class QLabel;

/// The history side of the player: the search field, the header ("Recently played" or
/// "Search results", with a spinner while the list loads) and the list of played tracks.
/// Expanded (wide layout) the list fills the rest of the panel and scrolls by itself; else it
/// is as tall as its rows and the page around it scrolls.
class ControlsPanel final : public QWidget {
    Q_OBJECT
public:
    ControlsPanel(PlayerModel& model, CoverImageLoader& images, LinkOpener& links, bool expanded,
                  QWidget* parent = nullptr);

    /// Reads the model again.
    void refresh();

    bool isExpanded() const { return expanded_; }
    HistorySearchField* searchField() const { return searchField_; }
    QString headerText() const;
    bool isSpinnerVisible() const;
    HistoryList* historyList() const { return list_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    PlayerModel& model_;
    const bool expanded_;
    HistorySearchField* searchField_;
    QLabel* header_;
    QWidget* spinner_;
    HistoryList* list_;
};
