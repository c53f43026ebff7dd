#pragma once

#include "app_export.h"

#include "document/auto_playlist.h"
#include "document/music_playlist.h"
#include "ui/page_frame.h"

#include <QList>
#include <QString>

#include <functional>

class QPushButton;
class QVBoxLayout;

namespace app {

class PageContext;

// The subtitle of an auto playlist's row: the track count, then its rules.
APP_EXPORT QString autoPlaylistSubtitle(const AutoPlaylist& list, qsizetype trackCount);

// A titled card for one kind of playlist: the rows one under the other, or a hint.
APP_EXPORT QWidget* playlistSection(const QString& title, const QList<QWidget*>& rows, QWidget* parent = nullptr);
// One playlist row: a click on it opens; four icon buttons open, play, edit and delete.
APP_EXPORT QWidget* playlistTile(const QString& name, const QString& subtitle, std::function<void()> edit,
                                 std::function<void()> open, std::function<void()> play, std::function<void()> remove,
                                 QWidget* parent = nullptr);

// Page 12: the playlist buttons and the sections of own and auto playlists.
class APP_EXPORT PlaylistsPage : public PageFrame {
    Q_OBJECT
public:
    explicit PlaylistsPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

    QPushButton* createButton() const { return create_; }
    QPushButton* createAutoButton() const { return createAuto_; }
    QPushButton* importButton() const { return import_; }
    QPushButton* refreshButton() const { return refresh_; }

private:
    void rebuildSections();

    PageContext& page_;
    QPushButton* create_;
    QPushButton* createAuto_;
    QPushButton* import_;
    QPushButton* refresh_;
    QVBoxLayout* column_;
    QWidget* sections_ = nullptr;
    bool built_ = false;
    QList<MusicPlaylist> shownOwn_;
    QList<AutoPlaylist> shownAuto_;
    quint64 shownRevision_ = 0;
};

} // namespace app
