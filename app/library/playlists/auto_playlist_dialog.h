#pragma once

#include "app_export.h"

#include "core/ordered_set.h"
#include "document/auto_playlist.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QList>
#include <QPointer>

#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace app {

class PageContext;

// Creates a rule-based auto playlist, or edits `existing`. An edited file-based list stays
// file-based: its file is kept and only the name takes effect while it is set.
class APP_EXPORT AutoPlaylistDialog : public QDialog {
    Q_OBJECT
public:
    AutoPlaylistDialog(PageContext& page, std::optional<AutoPlaylist> existing, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* yearFromField() const { return yearFrom_; }
    QLineEdit* yearToField() const { return yearTo_; }
    QLineEdit* artistField() const { return artist_; }
    QComboBox* ratingBox() const { return rating_; }
    // One chip per genre choice, in choice order; the genre is the chip's "genre" property.
    const QList<QToolButton*>& genreChips() const { return chips_; }
    const OrderedSet<QString>& selectedGenres() const { return genres_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }

    // The record the fields describe, with this id.
    AutoPlaylist record(const QString& id) const;

private:
    QCoro::Task<> save();

    QPointer<PageContext> page_;
    std::optional<AutoPlaylist> existing_;
    OrderedSet<QString> genres_;
    QLineEdit* name_;
    QLineEdit* yearFrom_;
    QLineEdit* yearTo_;
    QLineEdit* artist_;
    QComboBox* rating_;
    QList<QToolButton*> chips_;
    QPushButton* cancel_;
    QPushButton* save_;
};

// Opens the dialog and completes once it has closed.
APP_EXPORT QCoro::Task<> showAutoPlaylistDialog(PageContext& page, std::optional<AutoPlaylist> existing);

} // namespace app
