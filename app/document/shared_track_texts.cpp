#include "document/shared_track_texts.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <array>
#include <vector>

namespace app {

namespace {

using Fields = DesktopLibraryTrackFields;

// The texts that repeat across tracks; one string each is kept.
constexpr std::array<QString Fields::*, 8> kSharedTexts = {&Fields::sourceFolder, &Fields::artist,   &Fields::album,
                                                           &Fields::genre,        &Fields::composer, &Fields::publisher,
                                                           &Fields::producer,     &Fields::year};
// The texts of the track alone. A text field in neither list keeps its string as it is.
constexpr std::array<QString Fields::*, 5> kOwnTexts = {&Fields::path, &Fields::fileName, &Fields::title,
                                                        &Fields::addedAtIso, &Fields::coverPath};

class TextPool {
public:
    QString shared(QStringView text)
    {
        if (text.isEmpty())
            return {};
        // A view of the copied-aside text for the lookup, without a string of its own.
        const QString probe = QString::fromRawData(reinterpret_cast<const QChar*>(text.data()), text.size());
        const auto found = texts_.constFind(probe);
        if (found != texts_.cend())
            return *found;
        QString kept = text.toString();
        texts_.insert(kept);
        return kept;
    }

private:
    QSet<QString> texts_;
};

} // namespace

QList<DesktopLibraryTrack> packTracks(QList<DesktopLibraryTrack> tracks)
{
    const qsizetype count = tracks.size();
    qsizetype units = 0;
    for (const DesktopLibraryTrack& track : std::as_const(tracks)) {
        for (QString Fields::*text : kSharedTexts)
            units += (track.fields().*text).size();
        for (QString Fields::*text : kOwnTexts)
            units += (track.fields().*text).size();
    }
    // Each track's values with these texts taken out, and the texts one after another.
    std::vector<Fields> values;
    values.reserve(size_t(count));
    std::vector<char16_t> texts;
    texts.reserve(size_t(units));
    std::vector<qsizetype> lengths;
    lengths.reserve(size_t(count) * (kSharedTexts.size() + kOwnTexts.size()));
    const auto takeOut = [&](Fields& f, QString Fields::*text) {
        QString& value = f.*text;
        texts.insert(texts.end(), value.utf16(), value.utf16() + value.size());
        lengths.push_back(value.size());
        value = QString();
    };
    for (const DesktopLibraryTrack& track : std::as_const(tracks)) {
        Fields f = track.fields();
        for (QString Fields::*text : kSharedTexts)
            takeOut(f, text);
        for (QString Fields::*text : kOwnTexts)
            takeOut(f, text);
        values.push_back(std::move(f));
    }
    tracks = {};

    // Reserved after the old records are gone: a large request first merges the small chunks
    // they freed (glibc), so the new records are carved one after another from that space.
    // Not handed back in between: the pages would only be faulted in again.
    QList<DesktopLibraryTrack> packed;
    packed.reserve(count);
    TextPool pool;
    const char16_t* at = texts.data();
    const qsizetype* length = lengths.data();
    const auto putBack = [&](Fields& f, QString Fields::*text, bool shared) {
        const QStringView view(at, *length);
        if (view.isEmpty())
            f.*text = QString();
        else
            f.*text = shared ? pool.shared(view) : view.toString();
        at += *length++;
    };
    for (Fields& f : values) {
        for (QString Fields::*text : kSharedTexts)
            putBack(f, text, true);
        for (QString Fields::*text : kOwnTexts)
            putBack(f, text, false);
        packed.append(DesktopLibraryTrack(std::move(f)));
    }
    return packed;
}

} // namespace app
