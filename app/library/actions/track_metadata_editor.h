#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QMap>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class PageContext;

// The song information of one track: the file facts, the 13 fields and the file path.
// "Abbrechen" gives false, "Alle Änderungen speichern" true, any other close none.
class APP_EXPORT TrackMetadataEditor : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;

    TrackMetadataEditor(const DesktopLibraryTrack& track, const QString& title, QWidget* parent = nullptr);

    // The field's line edit by key; null for an unknown key.
    QLineEdit* field(const QString& key) const { return fields_.value(key); }
    // Every field's text, trimmed, by key.
    QMap<QString, QString> values() const;
    QLabel* infoLabel() const { return info_; }
    QLabel* pathLabel() const { return path_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    // The range message under a time field ("playbackStart", "playbackEnd"); hidden while
    // that field is fine.
    QLabel* fieldError(const QString& key) const { return errors_.value(key); }

private:
    // Closes with true only when the typed range is valid; otherwise the message stands
    // under the faulty field and every edit stays.
    void trySave();

    DesktopLibraryTrack track_;
    QMap<QString, QLineEdit*> fields_;
    QMap<QString, QLabel*> errors_;
    QLabel* info_ = nullptr;
    QLabel* path_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* save_ = nullptr;
};

// The "Datei / Quelle / Format" lines of the editor.
APP_EXPORT QString trackFileInfoText(const DesktopLibraryTrack& track);

// Opens the editor for the track; saving runs saveTrackMetadata with the trimmed texts.
APP_EXPORT QCoro::Task<> showTrackMetadataEditor(PageContext& page, DesktopLibraryTrack track,
                                                 QString dialogTitle = QStringLiteral("Song-Informationen bearbeiten"));
// The same editor, titled "Eigenschaften bearbeiten".
APP_EXPORT QCoro::Task<> showTrackProperties(PageContext& page, DesktopLibraryTrack track);

} // namespace app
