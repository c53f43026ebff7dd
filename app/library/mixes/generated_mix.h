#pragma once

// The mix room of the library: the mixes composed from play counts and last-played times
// ("Für dich gemischt"), never stored.

#include "app_export.h"

#include "core/ordered_set.h"
#include "document/desktop_library_track.h"

#include <QColor>
#include <QDateTime>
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

// The mixes of every definition that finds at least 10 tracks, in table order: each takes
// 12 to 20 of its candidates (all of them when fewer) in a random order. The seed fixes
// every draw, on every platform.
APP_EXPORT QList<GeneratedMix> composeGeneratedMixes(const QList<DesktopLibraryTrack>& tracks,
                                                     const OrderedMap<QString, QString>& lastPlayedAtIso,
                                                     const QDateTime& now, quint64 seed);

// Opens the mix as the opened library list of the all-tracks page, then saves.
APP_EXPORT void openGeneratedMix(LibraryState& library, const GeneratedMix& mix);

} // namespace app
