/*
 * Keeps the library's own and auto playlists: it makes ids, finds the tracks that a rule or a
 * playlist file stands for, and runs import, refresh, editing and removal. Rules go through
 * ruleKeysFor and matchingIndexes, file references through trackIndexForFileName; both caches are
 * rebuilt when their revision differs from that of the library tracks. Import and refresh resolve
 * a file's references in the same way, change the lists in memory and then save. The page can go
 * away and the lists can change during a wait, so each coroutine tests stillShown before it
 * touches a member again and looks up the record anew.
 */
#include "library/playlists/library_playlists.h"

#include "context/page_context.h"
#include "core/file_choice.h"
#include "core/json/json_read.h"
#include "core/task.h"
#include "core/text_case.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "library/playlists/auto_playlist_dialog.h"
#include "library/playlists/manual_playlist_dialog.h"
#include "library/playlists/playlist_file.h"
#include "library/playlists/playlist_import_dialog.h"
#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/question_dialog.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace app {

LibraryPlaylists::LibraryPlaylists(PageContext& page) : page_(page) {}

namespace {

QStringList pathsOf(const QList<DesktopLibraryTrack>& tracks)
{
    QStringList paths;
    paths.reserve(tracks.size());
    for (const DesktopLibraryTrack& track : tracks)
        paths.append(track.path());
    return paths;
}

// Whether an own playlist of the imported file's name is replaced (true) or joined by a
// second one (false); none when the question was closed. Keeping both is the safe answer.
QCoro::Task<std::optional<bool>> askReplaceImportedPlaylist(const QString& name)
{
    auto* dialog = new QuestionDialog(QStringLiteral("Playlist schon vorhanden"),
                                      QStringLiteral("Es gibt bereits eine Playlist „") + name
                                          + QStringLiteral("“. Soll sie durch die importierte ersetzt werden, oder "
                                                           "soll eine zweite Playlist dieses Namens entstehen?"),
                                      QStringLiteral("Zweite anlegen"), QStringLiteral("Ersetzen"), {},
                                      dialogParentWindow());
    dialog->setObjectName(QStringLiteral("playlistReplaceDialog"));
    auto asking = openDialogOnce(dialog);
    co_return co_await asking;
}

// Texts that share one buffer and length are equal without reading a character, which is the usual
// case for a stored path taken from the track itself. Other texts are compared in full, so the
// shortcut never changes the answer.
bool sameText(const QString& a, const QString& b)
{
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

// Whether the stored paths are the paths of these library tracks, in this order.
bool samePaths(const QStringList& stored, const std::vector<qsizetype>& found, const QList<DesktopLibraryTrack>& tracks)
{
    // Works on the indexes from matchingIndexes, so a list that has not changed is recognised
    // without building a list of paths. Order counts: the same tracks in another order are a
    // change.
    if (stored.size() != qsizetype(found.size()))
        return false;
    for (qsizetype k = 0; k < stored.size(); ++k) {
        if (!sameText(stored[k], tracks[found[size_t(k)]].path()))
            return false;
    }
    return true;
}

// The file's name without a final playlist extension; never empty.
QString importedPlaylistName(const QString& path)
{
    const QString fileName = fileNameOf(path);
    QString name = fileName;
    // Stops after one extension, so "a.pls.m3u" becomes "a.pls"; without the break the next round
    // would take ".pls" as well. Case does not matter: "Mix.M3U8" becomes "Mix".
    for (const QLatin1String extension : {QLatin1String(".m3u8"), QLatin1String(".m3u"), QLatin1String(".pls")}) {
        if (name.endsWith(extension, Qt::CaseInsensitive)) {
            name.chop(extension.size());
            break;
        }
    }
    name = name.trimmed();
    // A file called just ".m3u" has nothing left after the chop and keeps its whole name.
    return name.isEmpty() ? fileName.trimmed() : name;
}


} // namespace

QString LibraryPlaylists::newPlaylistId() const
{
    QSet<QString> taken;
    for (const MusicPlaylist& playlist : musicPlaylists)
        taken.insert(playlist.id);
    for (const AutoPlaylist& list : autoPlaylists)
        taken.insert(list.id);
    // With 1000 and 1001 taken, a clock at 1000 gives "1002". The id is not reserved: a second
    // call within the same microsecond returns the same text unless the first playlist has been
    // added by then, so a caller adds its playlist before it asks for another id.
    qint64 micros = page_.clock().nowMicroseconds();
    while (taken.contains(QString::number(micros)))
        ++micros;
    return QString::number(micros);
}

// Fills in just the columns that this list's rules read and leaves the others for the list that
// first needs them. Each column has one entry per track at the track's library index. The result
// refers to the shared cache, so it must not be kept past a change of the library tracks.
const LibraryPlaylists::RuleKeys& LibraryPlaylists::ruleKeysFor(const AutoPlaylist& list) const
{
    const LibraryState& lib = page_.library();
    const QList<DesktopLibraryTrack>& tracks = lib.libraryTracks();
    RuleKeys& keys = ruleKeys_;
    // A new revision drops all columns and their built flags together; a column left over from
    // older tracks would be read at the wrong indexes.
    if (keys.revision != lib.libraryTracksRevision()) {
        keys = RuleKeys();
        keys.revision = lib.libraryTracksRevision();
    }
    // One bound is enough to need the years. A year text that gives no number stays in the column
    // as an empty value, which keeps the entries in step with the tracks.
    if ((list.yearFrom || list.yearTo) && !keys.yearsBuilt) {
        keys.years.reserve(size_t(tracks.size()));
        for (const DesktopLibraryTrack& track : tracks)
            keys.years.push_back(json::parseWholeNumber(QStringView(track.year()).trimmed()));
        keys.yearsBuilt = true;
    }
    if (!list.artistContains.trimmed().isEmpty() && !keys.artistsBuilt) {
        keys.lowerArtists.reserve(tracks.size());
        for (const DesktopLibraryTrack& track : tracks)
            keys.lowerArtists.append(lowerCased(track.artist()));
        keys.artistsBuilt = true;
    }
    if (!list.genres.isEmpty() && !keys.genresBuilt) {
        // Few distinct genres: a rule then tests a flag per genre instead of hashing texts.
        QHash<QString, int> idOf;
        // Ids are given in order of first appearance: the genres Rock, Jazz, Rock give the ids 0,
        // 1, 0 and the names Rock, Jazz. An id is therefore also the position in genreNames.
        keys.genreIds.reserve(size_t(tracks.size()));
        for (const DesktopLibraryTrack& track : tracks) {
            auto it = idOf.constFind(track.genre());
            if (it == idOf.cend()) {
                it = idOf.insert(track.genre(), int(keys.genreNames.size()));
                keys.genreNames.append(track.genre());
            }
            keys.genreIds.push_back(it.value());
        }
        keys.genresBuilt = true;
    }
    return keys;
}

// A track has to pass every rule that is set, and a rule that is not set lets all tracks through,
// so a list without rules matches the whole library. Walking the tracks by index gives the library
// order that samePaths relies on when it compares with the stored paths.
std::vector<qsizetype> LibraryPlaylists::matchingIndexes(const AutoPlaylist& list) const
{
    const QList<DesktopLibraryTrack>& tracks = page_.library().libraryTracks();
    const RuleKeys& keys = ruleKeysFor(list);
    const QString artist = lowerCased(list.artistContains.trimmed());
    const bool genreRule = !list.genres.isEmpty();
    const bool yearRule = list.yearFrom || list.yearTo;
    // One flag per genre id, so the text comparison is done once per distinct genre rather than
    // once per track.
    std::vector<char> allowedGenre;
    if (genreRule) {
        allowedGenre.resize(size_t(keys.genreNames.size()));
        for (qsizetype g = 0; g < keys.genreNames.size(); ++g)
            allowedGenre[size_t(g)] = list.genres.contains(keys.genreNames[g]);
    }
    std::vector<qsizetype> found;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        if (genreRule && !allowedGenre[size_t(keys.genreIds[size_t(i)])])
            continue;
        if (yearRule) {
            // Both bounds are inclusive: 1990 to 1999 takes in 1990 and 1999. A track without a
            // readable year fails as soon as either bound is set.
            const std::optional<qint64>& year = keys.years[size_t(i)];
            if (!year || (list.yearFrom && *year < *list.yearFrom) || (list.yearTo && *year > *list.yearTo))
                continue;
        }
        if (list.minimumRating && tracks[i].rating() < *list.minimumRating)
            continue;
        // Both sides are lower-cased, the rule here and the artists in ruleKeysFor, so the search
        // ignores case and finds the text anywhere in the artist. A rule of blanks is trimmed to
        // nothing and counts as not set, matching the test there.
        if (!artist.isEmpty() && !keys.lowerArtists[i].contains(artist))
            continue;
        found.push_back(i);
    }
    return found;
}

QList<DesktopLibraryTrack> LibraryPlaylists::matchingAutoPlaylist(const AutoPlaylist& list) const
{
    const QList<DesktopLibraryTrack>& tracks = page_.library().libraryTracks();
    const std::vector<qsizetype> found = matchingIndexes(list);
    QList<DesktopLibraryTrack> matches;
    matches.reserve(qsizetype(found.size()));
    for (const qsizetype i : found)
        matches.append(tracks[i]);
    return matches;
}

namespace {

quint32 nameHash(QStringView lowerCasedName) { return quint32(qHash(lowerCasedName)); }

} // namespace

// Expects a name that is already lower-cased, since it is hashed and compared as given. The table
// is built on the first call after a change of the library tracks and reused by later calls.
qsizetype LibraryPlaylists::trackIndexForFileName(const QString& lowerCasedName) const
{
    const LibraryState& lib = page_.library();
    const QList<DesktopLibraryTrack>& tracks = lib.libraryTracks();
    LowerCaseBuffer buffer, otherBuffer;
    QString longer, otherLonger;
    if (fileNameIndexRevision_ != lib.libraryTracksRevision()) {
        // The size is a power of two, so that `hash & mask` can stand for a remainder, and at
        // least twice the number of tracks: 100 tracks take 256 slots. At most half of them are
        // filled, so each probe below comes to an empty slot and ends. An empty library still gets
        // 16 slots, so the mask is valid.
        size_t slotCount = 16;
        while (slotCount < size_t(tracks.size()) * 2)
            slotCount *= 2;
        fileNameIndex_.assign(slotCount, NameSlot{}); // keeps the memory of the last build
        const size_t mask = slotCount - 1;
        for (qsizetype i = 0; i < tracks.size(); ++i) {
            // The name can be a view into the first buffer, so the comparison below lower-cases
            // the other track's name into the second pair; using the same one would overwrite the
            // name being placed.
            const QStringView name = lowerCasedInto(tracks[i].fileName(), buffer, longer);
            const quint32 hash = nameHash(name);
            size_t at = hash & mask;
            // Linear probing: a slot taken by another name sends the search on to the next,
            // wrapping round at the end. It stops at an empty slot, which is then filled, or at
            // the same name, which is left as it is. Tracks are added in library order, so the
            // lowest index wins.
            for (; fileNameIndex_[at].index >= 0; at = (at + 1) & mask) {
                NameSlot& slot = fileNameIndex_[at];
                if (slot.hash == hash && lowerCasedInto(tracks[slot.index].fileName(), otherBuffer, otherLonger) == name)
                    break; // the first track keeps the name
            }
            if (fileNameIndex_[at].index < 0)
                fileNameIndex_[at] = {hash, qint32(i)};
        }
        fileNameIndexRevision_ = lib.libraryTracksRevision();
    }
    const quint32 hash = nameHash(lowerCasedName);
    const size_t mask = fileNameIndex_.size() - 1;
    // Follows the same steps as the build, so a name that is in the table is met before the first
    // empty slot. Equal hashes alone are not enough, as two names can share one.
    for (size_t at = hash & mask; fileNameIndex_[at].index >= 0; at = (at + 1) & mask) {
        const NameSlot& slot = fileNameIndex_[at];
        if (slot.hash == hash && lowerCasedInto(tracks[slot.index].fileName(), buffer, longer) == lowerCasedName)
            return slot.index;
    }
    return -1;
}

QList<DesktopLibraryTrack> LibraryPlaylists::resolveImportedPlaylistTracks(const QStringList& references,
                                                                           qsizetype* notFound) const
{
    const LibraryState& lib = page_.library();
    const QList<DesktopLibraryTrack>& tracks = lib.libraryTracks();
    // A repeat is the same library entry; a path and a name give the first of two equal paths,
    // as trackForPath does.
    std::vector<bool> seen(size_t(tracks.size()));
    QList<DesktopLibraryTrack> found;
    found.reserve(std::min(references.size(), tracks.size()));
    for (const QString& reference : references) {
        qsizetype index = -1;
        if (const DesktopLibraryTrack* track = lib.trackForPath(reference)) {
            // trackForPath points into this same list, so the distance from its first element is
            // the library index.
            index = track - tracks.constData();
        } else {
            // A list written on another computer or for another drive still finds the song by name.
            const qsizetype slash = std::max(reference.lastIndexOf(u'/'), reference.lastIndexOf(u'\\'));
            // Either kind of slash ends the folder part: "D:\Music\Song.mp3" is looked up as
            // "song.mp3". Without a slash the position is -1 and the whole reference is the name.
            index = trackIndexForFileName(lowerCased(reference.mid(slash + 1)));
        }
        if (index < 0) {
            // Adds to the caller's count without resetting it, once for each reference that fails.
            // Repeats of a found track are dropped below and not counted here: A, A, X with X
            // unknown gives one track and one not found.
            if (notFound)
                ++*notFound;
            continue;
        }
        if (seen[size_t(index)])
            continue;
        seen[size_t(index)] = true;
        found.append(tracks[index]);
    }
    return found;
}

QCoro::Task<> LibraryPlaylists::refreshAutoPlaylists(bool save)
{
    const QPointer<PageContext> page(&page_);
    // Lists are visited as they stood when the refresh began; a list changed or removed while
    // a file is read is found again by id, so no result lands on another list.
    struct Visit {
        QString id;
        qsizetype position;
    };
    QList<Visit> visits;
    for (qsizetype i = 0; i < autoPlaylists.size(); ++i)
        visits.append({autoPlaylists[i].id, i});

    bool changed = false;
    for (const Visit& visit : visits) {
        // An earlier visit may have waited for a file, so the position noted at the start is only
        // a first guess and the id decides.
        qsizetype at = playlistIndex(autoPlaylists, visit.position, visit.id);
        if (at < 0)
            continue;
        if (autoPlaylists[at].sourcePlaylistPath.isEmpty()) {
            // Rule-based lists are worked out without a wait, so index, tracks and list cannot
            // change between these lines. When the paths are the same, the stored list is left
            // alone and does not cause a save.
            const std::vector<qsizetype> found = matchingIndexes(autoPlaylists[at]);
            const QList<DesktopLibraryTrack>& tracks = page_.library().libraryTracks();
            if (samePaths(autoPlaylists[at].trackPaths, found, tracks))
                continue;
            QStringList paths;
            paths.reserve(qsizetype(found.size()));
            for (const qsizetype i : found)
                paths.append(tracks[i].path());
            autoPlaylists[at].trackPaths = std::move(paths);
            changed = true;
            continue;
        }

        // Copied out of the record, because the list can be moved, changed or removed while the
        // file is being read.
        const QString source = autoPlaylists[at].sourcePlaylistPath;
        const QString name = autoPlaylists[at].name;
        auto reading = referencedFiles(source);
        const PlaylistFileRead read = co_await reading;
        if (!stillShown(page))
            co_return;
        // A file that cannot be read leaves the list with the tracks it had, and the refresh goes
        // on with the next one.
        if (!read.error.isEmpty()) {
            page_.log(QStringLiteral("Datei-Auto-Playlist „") + name + QStringLiteral("“ konnte nicht aktualisiert werden: ")
                      + read.error);
            continue;
        }
        const QStringList paths = pathsOf(resolveImportedPlaylistTracks(read.files));
        // The result is written only if the list still exists and still names the file that was
        // read; otherwise these paths belong to a source it no longer has.
        at = playlistIndex(autoPlaylists, at, visit.id);
        if (at < 0 || autoPlaylists[at].sourcePlaylistPath != source || autoPlaylists[at].trackPaths == paths)
            continue;
        autoPlaylists[at].trackPaths = paths;
        changed = true;
    }

    if (!changed || !stillShown(page))
        co_return;
    // The lists were already changed in place above, so there is nothing left for the function to
    // do.
    page_.setState([] {});
    if (!save)
        co_return;
    auto saving = page_.saveDesktopLibrary();
    const QString error = co_await saving;
    if (stillShown(page) && !error.isEmpty())
        page_.log(librarySaveFailedText(error));
}

QCoro::Task<> LibraryPlaylists::importLibraryPlaylists()
{
    const QPointer<PageContext> page(&page_);
    auto choosing = chooseFiles(QStringLiteral("Playlists"), {QStringLiteral("m3u"), QStringLiteral("m3u8"),
                                                              QStringLiteral("pls")});
    const QStringList files = co_await choosing;
    if (!stillShown(page) || files.isEmpty())
        co_return;
    auto asking = askPlaylistImportChoice();
    const PlaylistImportChoice choice = co_await asking;
    if (!stillShown(page) || choice == PlaylistImportChoice::Cancel)
        co_return;

    int imported = 0;
    qsizetype matched = 0;
    qsizetype notFound = 0;
    int leftOut = 0;
    for (const QString& file : files) {
        // The files are handled strictly one after another, so a question about one is answered
        // before the next is read, and a second chosen file of the same name meets the playlist
        // the first has just added.
        auto reading = referencedFiles(file);
        const PlaylistFileRead read = co_await reading;
        if (!stillShown(page))
            co_return;
        if (!read.error.isEmpty()) {
            page_.log(QStringLiteral("Playlist konnte nicht importiert werden (") + fileNameOf(file) + QStringLiteral("): ")
                      + read.error);
            continue;
        }
        qsizetype missing = 0;
        const QStringList paths = pathsOf(resolveImportedPlaylistTracks(read.files, &missing));
        const QString name = importedPlaylistName(file);
        if (choice == PlaylistImportChoice::AsPlaylists) {
            // A second import of the same list asks before it replaces the first.
            const auto sameName = [&] {
                // Compares trimmed names without regard to case, so "Mix" and " mix " count as the
                // same. The first match is the one that would be replaced.
                for (qsizetype i = 0; i < musicPlaylists.size(); ++i) {
                    if (musicPlaylists[i].name.trimmed().compare(name.trimmed(), Qt::CaseInsensitive) == 0)
                        return i;
                }
                return qsizetype(-1);
            };
            // Starts as false, so a name not yet in use skips the question and goes straight to a
            // new playlist.
            std::optional<bool> replace = false;
            if (sameName() >= 0) {
                auto asking = askReplaceImportedPlaylist(name);
                replace = co_await asking;
                if (!stillShown(page))
                    co_return;
                if (!replace) {
                    ++leftOut; // closed without an answer: this file is left out
                    continue;
                }
            }
            // Searched again, since the lists can change while the question is open. If the
            // playlist has gone by now, the import adds a new one instead.
            const qsizetype existing = *replace ? sameName() : -1;
            if (existing >= 0) {
                // The same playlist, its place and creation kept, with the file's songs.
                musicPlaylists[existing].trackPaths = paths;
            } else {
                MusicPlaylist playlist;
                playlist.id = newPlaylistId();
                playlist.name = name;
                playlist.trackPaths = paths;
                playlist.createdAtIso = page_.clock().nowUtc().toString(Qt::ISODateWithMs);
                musicPlaylists.append(playlist);
            }
        } else {
            AutoPlaylist list;
            // The id comes from the file's path rather than from the clock, so importing the same
            // file again gives the same id. An existing list for that file is overwritten at its
            // place, name included; paths are normalised on both sides before they are compared.
            list.id = QStringLiteral("file_") + normalize(file);
            list.name = name;
            list.trackPaths = paths;
            list.sourcePlaylistPath = file;
            const QString identity = normalize(file);
            const auto same = std::find_if(autoPlaylists.begin(), autoPlaylists.end(), [&](const AutoPlaylist& other) {
                return !other.sourcePlaylistPath.isEmpty() && normalize(other.sourcePlaylistPath) == identity;
            });
            if (same != autoPlaylists.end())
                *same = list;
            else
                autoPlaylists.append(list);
        }
        ++imported;
        // Distinct tracks per file: a song that is in two of the files counts twice in the
        // message.
        matched += paths.size();
        notFound += missing;
    }

    // Every file left out at its question, none imported: the user cancelled, nothing changed.
    if (imported == 0 && leftOut > 0) {
        page_.showSnackBar(QStringLiteral("Playlist-Import abgebrochen."));
        co_return;
    }
    page_.setState([] {});
    auto saving = page_.saveDesktopLibrary();
    const QString error = co_await saving;
    if (!stillShown(page))
        co_return;
    // The playlists are in memory whether or not they could be stored, so a failed save is logged
    // and the summary is still shown.
    if (!error.isEmpty())
        page_.log(librarySaveFailedText(error));
    QString text = QString::number(imported) + QStringLiteral(" Playlist-Datei(en) importiert · ")
        + QString::number(matched) + (matched == 1 ? QStringLiteral(" Song zugeordnet") : QStringLiteral(" Songs zugeordnet"));
    if (notFound > 0)
        text += QStringLiteral(" · ") + QString::number(notFound)
            + (notFound == 1 ? QStringLiteral(" Eintrag nicht gefunden") : QStringLiteral(" Einträge nicht gefunden"));
    if (leftOut > 0)
        text += QStringLiteral(" · ") + QString::number(leftOut) + QStringLiteral(" übersprungen");
    page_.showSnackBar(text + u'.');
}

void LibraryPlaylists::removeMusicPlaylist(const QString& id, qsizetype position)
{
    const qsizetype at = playlistIndex(musicPlaylists, position, id);
    if (at < 0)
        return;
    page_.setState([&] { musicPlaylists.removeAt(at); });
    page_.saveDesktopLibraryInBackground();
}

void LibraryPlaylists::removeAutoPlaylist(const QString& id, qsizetype position)
{
    const qsizetype at = playlistIndex(autoPlaylists, position, id);
    if (at < 0)
        return;
    page_.setState([&] { autoPlaylists.removeAt(at); });
    page_.saveDesktopLibraryInBackground();
}

void LibraryPlaylists::askRemoveMusicPlaylist(const QString& id, qsizetype position)
{
    detach(askRemovePlaylist(&LibraryPlaylists::musicPlaylists, id, position));
}

void LibraryPlaylists::askRemoveAutoPlaylist(const QString& id, qsizetype position)
{
    detach(askRemovePlaylist(&LibraryPlaylists::autoPlaylists, id, position));
}

// One body for both kinds of playlist; the member pointer says which list is meant. The id is
// taken by value because the coroutine still needs it after the question, when the caller's text
// may be gone.
template<typename Playlist>
QCoro::Task<> LibraryPlaylists::askRemovePlaylist(QList<Playlist> LibraryPlaylists::*lists, QString id,
                                                  qsizetype position)
{
    const qsizetype at = playlistIndex(this->*lists, position, id);
    if (at < 0)
        co_return;
    const QPointer<PageContext> page(&page_);
    // Valid only until the wait below, since a change to the list can move or destroy the record.
    // Everything the question shows is read from it before that.
    const Playlist& list = (this->*lists)[at];
    const qsizetype count = page_.library().countTracksForPaths(list.trackPaths);
    const QPointer<QuestionDialog> dialog = new QuestionDialog(
        QStringLiteral("Playlist „") + list.name + QStringLiteral("“ mit ") + formatCount(count)
            + (count == 1 ? QStringLiteral(" Titel löschen?") : QStringLiteral(" Titeln löschen?")),
        QStringLiteral("Die Playlist wird gelöscht; ihre Titel bleiben in der Mediathek."),
        QStringLiteral("Abbrechen"), QStringLiteral("Playlist löschen"), QStringLiteral("delete_outline"),
        dialogParentWindow());
    dialog->setObjectName(QStringLiteral("playlistRemovalDialog"));
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    if (!isConfirmed(answer) || !stillShown(page))
        co_return;
    // The list may have moved while the question was open; a removed one stays removed.
    const qsizetype now = playlistIndex(this->*lists, at, id);
    if (now < 0)
        co_return;
    page_.setState([&] { (this->*lists).removeAt(now); });
    page_.saveDesktopLibraryInBackground();
}

void LibraryPlaylists::editMusicPlaylist(const QString& id, qsizetype position)
{
    const qsizetype at = playlistIndex(musicPlaylists, position, id);
    // The dialog receives its own copy of the record, so later changes to the list do not reach
    // its fields.
    if (at >= 0)
        detach(showManualPlaylistDialog(page_, musicPlaylists[at]));
}

void LibraryPlaylists::editAutoPlaylist(const QString& id, qsizetype position)
{
    const qsizetype at = playlistIndex(autoPlaylists, position, id);
    if (at >= 0)
        detach(showAutoPlaylistDialog(page_, autoPlaylists[at]));
}

} // namespace app
