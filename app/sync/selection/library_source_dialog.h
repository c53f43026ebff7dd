#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "sync/records/profile_source.h"
#include "sync/selection/sync_selection.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QList>
#include <QSet>
#include <QStringList>

#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;

namespace app {

// The drop-down text and the icon of a kind.
APP_EXPORT QString librarySourceKindText(LibrarySyncSourceKind kind);
APP_EXPORT QString librarySourceKindIcon(LibrarySyncSourceKind kind);

// One value the dialog offers for a kind.
struct APP_EXPORT LibrarySourceChoice {
    qsizetype count = 0;
    QString value;
    QString label;
    QString foldedLabel; // lower case, for the search
};

// The offered values of a kind, in the order the dialog lists them.
APP_EXPORT std::vector<LibrarySourceChoice> librarySourceChoices(LibrarySyncSourceKind kind,
                                                                 const QList<DesktopLibraryTrack>& tracks,
                                                                 const QList<LibraryPlaylistChoice>& playlists);

// The shown values of the dialog with their ticks; the selection is kept in the order of
// ticking and survives the search.
class APP_EXPORT LibrarySourceChoiceModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setChoices(std::vector<LibrarySourceChoice> choices);
    void setSearch(const QString& text);
    void toggle(int row);
    const QStringList& selected() const { return selected_; }
    QString valueAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void selectionChanged();

private:
    void filter();

    std::vector<LibrarySourceChoice> choices_;
    std::vector<int> shown_;
    QString search_;
    QStringList selected_;
    QSet<QString> selectedSet_;
};

// "Aus Mediathek auswählen": picks library groups or playlists as lasting sources of the
// managed profile.
class APP_EXPORT LibrarySyncSourceDialog : public QDialog {
    Q_OBJECT
public:
    LibrarySyncSourceDialog(QList<DesktopLibraryTrack> tracks, QList<LibraryPlaylistChoice> playlists,
                            LibrarySyncSourceKind initialKind, QWidget* parent = nullptr);

    LibrarySyncSourceKind kind() const { return kind_; }
    // As choosing in the drop-down does: empties the selection and the search.
    void setKind(LibrarySyncSourceKind kind);
    // The sources of the confirmed choice, in the order of selection.
    QList<ProfileSource> result() const;

    QComboBox* kindBox() const { return kindBox_; }
    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    LibrarySourceChoiceModel* model() const { return model_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* emptyLabel() const { return empty_; }

private:
    void refresh();

    QList<DesktopLibraryTrack> tracks_;
    QList<LibraryPlaylistChoice> playlists_;
    LibrarySyncSourceKind kind_;
    QLabel* icon_ = nullptr;
    QComboBox* kindBox_ = nullptr;
    QLineEdit* search_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QLabel* allText_ = nullptr;
    QLabel* empty_ = nullptr;
    QListView* list_ = nullptr;
    LibrarySourceChoiceModel* model_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

} // namespace app
