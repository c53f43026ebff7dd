#pragma once

#include "app_export.h"

#include "shell/desktop_library_track.h"
#include "shell/page_frame.h"

#include <QList>

#include <functional>

namespace app {

class LibraryTrackTable;
class SyncPageState;

// A library page that is one track table over the full width, in the library pages' margins:
// the all-tracks page and the recently-played page.
class APP_EXPORT LibraryTracksPage : public PageWidget {
    Q_OBJECT
public:
    using TrackSource = std::function<QList<DesktopLibraryTrack>()>;

    LibraryTracksPage(SyncPageState& page, TrackSource tracks, QWidget* parent = nullptr);
    void refresh() override;
    LibraryTrackTable* table() const { return table_; }

private:
    TrackSource tracks_;
    LibraryTrackTable* table_;
};

} // namespace app
