#include "document/shared_track_texts.h"

namespace app {

namespace {
// A copy in memory of its own.
QString fresh(const QString& text) { return text.isEmpty() ? QString() : QString(text.constData(), text.size()); }
} // namespace

QString SharedTrackTexts::shared(const QString& text)
{
    if (text.isEmpty())
        return {};
    const auto found = texts_.constFind(text);
    if (found != texts_.cend())
        return *found;
    QString kept = fresh(text);
    texts_.insert(kept);
    return kept;
}

DesktopLibraryTrack SharedTrackTexts::remake(const DesktopLibraryTrack& track)
{
    DesktopLibraryTrackFields f = track.fields();
    for (QString* text : {&f.sourceFolder, &f.artist, &f.album, &f.genre, &f.composer, &f.publisher, &f.producer,
                          &f.year})
        *text = shared(*text);
    for (QString* text : {&f.path, &f.fileName, &f.title, &f.addedAtIso, &f.coverPath})
        *text = fresh(*text);
    return DesktopLibraryTrack(std::move(f));
}

} // namespace app
