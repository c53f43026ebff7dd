#pragma once

#include "app_export.h"

#include "tools/converter/converter_track_picker.h"

#include <optional>

namespace app {

// A row with the track's cover, its title and artist + " · " + album.
class APP_EXPORT EditorTrackDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    static constexpr int kCover = 40;
    explicit EditorTrackDelegate(const PickerTrackModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const PickerTrackModel& model_;
};

// "Titel aus der Mediathek wählen": a search field and the matching tracks; a tap on a row
// closes it with that track.
class APP_EXPORT EditorTrackPicker : public QDialog {
    Q_OBJECT
public:
    EditorTrackPicker(QList<DesktopLibraryTrack> tracks, QWidget* parent = nullptr);
    PickerTrackModel& model() const { return *model_; }
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    QPushButton* cancelButton() const { return cancel_; }
    const std::optional<DesktopLibraryTrack>& chosen() const { return chosen_; }
    // What a tap on the row does.
    void choose(int row);

private:
    PickerTrackModel* model_;
    QLineEdit* search_;
    QListView* list_;
    QPushButton* cancel_;
    std::optional<DesktopLibraryTrack> chosen_;
};

} // namespace app
