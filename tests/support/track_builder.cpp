/*
 * Fills a fields object and moves it into the track; makeFileTrack goes through makeTrack and sets
 * its defaults before the caller's fill runs, so fill wins.
 */
#include "track_builder.h"

namespace testing_support {

app::DesktopLibraryTrack makeTrack(const QString& path, const TrackFill& fill)
{
    app::DesktopLibraryTrackFields fields;
    fields.path = path;
    if (fill)
        fill(fields);
    return app::DesktopLibraryTrack(std::move(fields));
}

app::DesktopLibraryTrack makeFileTrack(const QString& path, const TrackFill& fill)
{
    return makeTrack(path, [&](app::DesktopLibraryTrackFields& fields) {
        // "/a/b.mp3" gives "b.mp3"; a path without a slash is taken whole.
        fields.fileName = path.section(u'/', -1);
        fields.title = fields.fileName;
        if (fill)
            fill(fields);
    });
}

} // namespace testing_support
