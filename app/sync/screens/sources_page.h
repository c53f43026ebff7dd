#pragma once

#include "app_export.h"

#include "sync/records/sync_song.h"

#include "ui/page_frame.h"

#include <QAbstractListModel>
#include <QList>

class QLabel;
class QListView;
class QPushButton;

namespace app {

class Card;
class PageContext;
class SyncChip;

// The selected songs, as the card "Ausgewählte Inhalte" lists them.
class APP_EXPORT SelectedSongsModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    // Resets only when the list is not the one shown (a shared copy tells without a walk).
    bool setSongs(const QList<SyncSong>& songs);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<SyncSong> songs_;
};

// The card "Ausgewählte Inhalte"; refreshed by its page.
class APP_EXPORT SelectedSourcesList : public QWidget {
    Q_OBJECT
public:
    explicit SelectedSourcesList(PageContext& page, QWidget* parent = nullptr);
    void refresh();
    // The sum of the selected songs' sizes, kept with the list.
    qint64 selectedBytes() const { return bytes_; }

private:
    PageContext& page_;
    Card* card_;
    QLabel* empty_;
    QListView* list_;
    SelectedSongsModel* model_;
    qint64 bytes_ = 0;
};

// Page "Quellen": what the next sync sends.
class APP_EXPORT SourcesPage : public PageFrame {
    Q_OBJECT
public:
    explicit SourcesPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

private:
    PageContext& page_;
    QPushButton* addSongs_;
    QPushButton* addFolder_;
    QPushButton* addPlaylists_;
    QPushButton* fromLibrary_;
    QPushButton* playerPlaylists_;
    QPushButton* clear_;
    SyncChip* songsChip_;
    SyncChip* playlistsChip_;
    SyncChip* sizeChip_;
    SelectedSourcesList* selected_;
};

} // namespace app
