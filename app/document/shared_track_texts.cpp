#include "document/shared_track_texts.h"

namespace app {

bool SharedTrackTexts::shareText(QString& text)
{
    if (text.isEmpty())
        return false;
    const auto found = texts_.constFind(text);
    if (found == texts_.cend()) {
        texts_.insert(text);
        return false;
    }
    if (found->constData() == text.constData())
        return false;
    text = *found;
    return true;
}

DesktopLibraryTrack SharedTrackTexts::share(const DesktopLibraryTrack& track)
{
    DesktopLibraryTrackFields f = track.fields();
    bool shared = false;
    for (QString* text : {&f.sourceFolder, &f.artist, &f.album, &f.genre, &f.composer, &f.publisher, &f.producer,
                          &f.year})
        shared = shareText(*text) || shared;
    return shared ? DesktopLibraryTrack(std::move(f)) : track;
}

} // namespace app
