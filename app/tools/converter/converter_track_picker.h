#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QFuture>
#include <QList>
#include <QListView>
#include <QSet>
#include <QString>
#include <QStyledItemDelegate>
#include <QVector>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

struct ThemeColors;

// The library tracks that match the search, as row numbers into the library; the search keys
// are built once when the dialog opens.
class APP_EXPORT PickerTrackModel : public QAbstractListModel {
    Q_OBJECT
public:
    PickerTrackModel(QList<DesktopLibraryTrack> tracks, QSet<QString> selection, QObject* parent = nullptr);
    ~PickerTrackModel() override;
    // Filters again; a blank text shows every track.
    void setSearch(const QString& text);
    bool keysReady() const { return keys_.has_value(); }
    void toggle(int row);
    const DesktopLibraryTrack& trackAt(int row) const { return tracks_[shown_[row]]; }
    bool isTicked(int row) const { return selection_.contains(trackAt(row).normalizedPath()); }
    const QSet<QString>& selection() const { return selection_; }
    const QList<DesktopLibraryTrack>& tracks() const { return tracks_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void selectionChanged();

private:
    // The keys are made in the pool while the dialog opens; a search typed meanwhile is
    // applied once they are there.
    void takeKeysWhenReady();
    void applySearch();

    QList<DesktopLibraryTrack> tracks_;
    QList<QFuture<QStringList>> keyJobs_; // one per slice of the tracks
    std::optional<QStringList> keys_; // lower-case title + " " + artist + " " + album
    int slicesLeft_ = 0;
    QVector<int> shown_;
    QSet<QString> selection_;
    QString search_;
};

class APP_EXPORT PickerTrackDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeight = 48;
    explicit PickerTrackDelegate(const PickerTrackModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const PickerTrackModel& model_;
};

// The title line and the "artist · album" line of a picker row, from `left` to 10 short of
// the row's right edge and centred in it; the editor's track picker draws its rows with it too.
APP_EXPORT void paintPickerTrackLines(QPainter* painter, const QRect& row, int left, const DesktopLibraryTrack& track,
                                      const ThemeColors& colors);

// "Titel aus der Mediathek auswählen": a search field, the count of the whole selection and
// a list of check boxes; accepting answers the selection.
class APP_EXPORT ConverterTrackPicker : public QDialog {
    Q_OBJECT
public:
    ConverterTrackPicker(QList<DesktopLibraryTrack> tracks, QSet<QString> selection, QWidget* parent = nullptr);
    PickerTrackModel& model() const { return *model_; }
    QLineEdit* searchField() const { return search_; }
    QLabel* countLabel() const { return count_; }
    QListView* list() const { return list_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* acceptButton() const { return accept_; }

private:
    void showCount();

    PickerTrackModel* model_;
    QLineEdit* search_;
    QLabel* count_;
    QListView* list_;
    QPushButton* cancel_;
    QPushButton* accept_;
};

// The files of the converter list with these added: not blank, existing by `exists`, and not
// queued yet by normalised path (also within the given files), in order.
APP_EXPORT QStringList acceptedConverterFiles(const QStringList& queued, const QStringList& files,
                                              const std::function<bool(const QString&)>& exists);

} // namespace app
