#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "document/desktop_library_track.h"
#include "document/music_playlist.h"
#include "library/table/track_table_logic.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFuture>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;

namespace app {

class PageContext;

// The library tracks of the own-playlist dialog as check rows, filtered by the search; the
// check states are read from the dialog's selection of normalised paths.
class APP_EXPORT PlaylistTrackChoiceModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { SubtitleRole = Qt::UserRole + 1 };

    PlaylistTrackChoiceModel(QList<DesktopLibraryTrack> tracks, OrderedSet<QString>& selection, QObject* parent = nullptr);

    // Shows the tracks whose title or artist contains the text in any case; all when empty.
    void setSearch(const QString& text);
    const DesktopLibraryTrack& trackAt(int row) const { return tracks_[rows_[size_t(row)]]; }

    QModelIndex index(int row, int column = 0, const QModelIndex& parent = {}) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QList<DesktopLibraryTrack> tracks_;
    OrderedSet<QString>& selection_;
    // Built in the pool from the model's own copy of the tracks as the dialog opens (a large
    // library takes tens of milliseconds); searches before it is done scan the tracks.
    QFuture<std::shared_ptr<const TrackSearchIndex>> building_;
    std::shared_ptr<const TrackSearchIndex> index_;
    std::vector<qsizetype> rows_;
};

// Creates an own playlist, or edits `existing`.
class APP_EXPORT ManualPlaylistDialog : public QDialog {
    Q_OBJECT
public:
    ManualPlaylistDialog(PageContext& page, std::optional<MusicPlaylist> existing, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* searchField() const { return search_; }
    QListView* trackList() const { return list_; }
    PlaylistTrackChoiceModel* model() const { return model_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    // "n ausgewählt": the ticked tracks, those outside the library included.
    QLabel* selectedCount() const { return count_; }
    const OrderedSet<QString>& selection() const { return selection_; }

private:
    QCoro::Task<> save();

    QPointer<PageContext> page_;
    std::optional<MusicPlaylist> existing_;
    OrderedSet<QString> selection_;
    QLineEdit* name_;
    QLineEdit* search_;
    QListView* list_;
    PlaylistTrackChoiceModel* model_;
    QLabel* count_;
    QPushButton* cancel_;
    QPushButton* save_;
};

// Opens the dialog and completes once it has closed.
APP_EXPORT QCoro::Task<> showManualPlaylistDialog(PageContext& page, std::optional<MusicPlaylist> existing);

} // namespace app
