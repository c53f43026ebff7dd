#pragma once

#include "app_export.h"

#include "shell/document/desktop_library_track.h"

#include <QColor>
#include <QList>
#include <QString>

namespace app {

class LibraryState;

// A composed mix: copied from its definition plus the tracks chosen for it. Never stored.
struct APP_EXPORT GeneratedMix {
    QString id;
    QString title;
    QString subtitle;
    QString icon; // an icon-font name
    QColor color;
    QList<DesktopLibraryTrack> tracks;

    bool operator==(const GeneratedMix&) const = default;
};

// Opens the mix as the opened library list; not built yet.
APP_EXPORT void openGeneratedMix(LibraryState& library, const GeneratedMix& mix);

} // namespace app
