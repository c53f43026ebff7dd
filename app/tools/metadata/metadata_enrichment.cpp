// The metadata completion of ToolsState: one lookup per track, only missing fields filled,
// MP3 tags rewritten, and one library update at the end.
#include "core/http/http_error.h"
#include "core/own_error.h"
#include "context/page_context.h"
#include "document/desktop_library_store.h"
#include "document/track_numbers.h"
#include "library/library_state.h"
#include "library/table/library_group_pages.h"
#include "library/tags/mp3_tag_writer.h"
#include "tools/metadata/free_metadata_lookup.h"
#include "tools/metadata/metadata_enrichment.h"
#include "tools/tool_run.h"
#include "tools/tools_state.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// The texts go into confirmToolRun in the order of ToolRunQuestion's fields. The third starts with
// a space because the number of tracks is put directly before it: "12" gives "12 Titel werden
// ...".
const ToolRunQuestion kMetadataQuestion{
    QStringLiteral("Keine Titel zum Prüfen ausgewählt."),
    QStringLiteral("Meta-Vervollständigung starten?"),
    QStringLiteral(" Titel werden mit MusicBrainz, Cover Art Archive und TheAudioDB geprüft. Nur fehlende oder "
                   "„Unbekannt“-Felder werden ergänzt; vorhandene Angaben werden nicht überschrieben. MusicBrainz "
                   "erlaubt nur ungefähr eine Anfrage pro Sekunde, deshalb kann ein großer Durchlauf länger dauern."),
    QStringLiteral("Prüfung starten"), QStringLiteral("auto_awesome"), QStringLiteral("metadataQuestionDialog")};

bool blank(const QString& value) { return value.trimmed().isEmpty(); }

// Written as the negation of "greater than 0" so that NaN counts as lacking too, next to none, 0
// and negative values; a test for "<= 0" would take NaN for a tempo.
bool lacksBpm(const std::optional<double>& bpm) { return !bpm || !(*bpm > 0); }

// Each field by its own rule: whether the record still lacks it.
struct FieldRules {
    static bool title(const DesktopLibraryTrack& t) { return metadataIsMissing(t.title()); }
    static bool artist(const DesktopLibraryTrack& t) { return metadataIsMissing(t.artist()); }
    static bool album(const DesktopLibraryTrack& t) { return metadataIsMissing(t.album()); }
    static bool genre(const DesktopLibraryTrack& t) { return metadataIsMissing(t.genre()); }
    static bool year(const DesktopLibraryTrack& t) { return blank(t.year()); }
    static bool bpm(const DesktopLibraryTrack& t) { return lacksBpm(t.bpm()); }
    static bool cover(const DesktopLibraryTrack& t) { return blank(t.coverPath()); }
};

// Lays one set of changes over another: a field set in `from` replaces the one in `into`, an unset
// one leaves it alone. The run needs this when the same path comes up twice in its list.
void merge(DesktopLibraryTrack::Changes& into, const DesktopLibraryTrack::Changes& from)
{
    const auto take = [](auto& slot, const auto& value) {
        if (value)
            slot = value;
    };
    take(into.title, from.title);
    take(into.artist, from.artist);
    take(into.album, from.album);
    take(into.genre, from.genre);
    take(into.year, from.year);
    take(into.bpm, from.bpm);
    take(into.coverPath, from.coverPath);
}

} // namespace

std::optional<DesktopLibraryTrack::Changes> metadataFill(const DesktopLibraryTrack& track,
                                                         const FreeMetadataLookupResult& result)
{
    DesktopLibraryTrack::Changes fill;
    bool changed = false;
    // A lacking field can still hold text, such as a year of mere spaces. An answer that repeats
    // exactly that text is no change and must not cause a tag write.
    const auto text = [&changed](bool lacking, const QString& current, const std::optional<QString>& found,
                                 std::optional<QString>& slot) {
        if (lacking && found && *found != current) {
            slot = *found;
            changed = true;
        }
    };
    text(FieldRules::title(track), track.title(), result.title, fill.title);
    text(FieldRules::artist(track), track.artist(), result.artist, fill.artist);
    text(FieldRules::album(track), track.album(), result.album, fill.album);
    text(FieldRules::genre(track), track.genre(), result.genre, fill.genre);
    text(FieldRules::year(track), track.year(), result.year, fill.year);
    text(FieldRules::cover(track), track.coverPath(), result.coverUrl, fill.coverPath);
    // A tempo no file can hold (TheAudioDB writes 0 for an unknown one) is no tempo.
    const std::optional<double> bpm = knownBpm(result.bpm);
    if (FieldRules::bpm(track) && bpm && bpm != track.bpm()) {
        fill.bpm = bpm;
        changed = true;
    }
    // None instead of an empty set of changes: the caller counts a track as completed, and
    // rewrites its MP3 tag, for every fill it gets.
    if (!changed)
        return std::nullopt;
    return fill;
}

// Asks the same field rules again, this time against the record as it is now. If the fill holds an
// album and a year and the user has typed an album meanwhile, only the year goes in.
DesktopLibraryTrack withMetadataFill(const DesktopLibraryTrack& current, const DesktopLibraryTrack::Changes& fill)
{
    // An edit or a scan since the lookup began keeps what it set.
    DesktopLibraryTrack::Changes still;
    bool any = false;
    const auto keep = [&any](bool lacking, const auto& value, auto& slot) {
        if (lacking && value) {
            slot = value;
            any = true;
        }
    };
    keep(FieldRules::title(current), fill.title, still.title);
    keep(FieldRules::artist(current), fill.artist, still.artist);
    keep(FieldRules::album(current), fill.album, still.album);
    keep(FieldRules::genre(current), fill.genre, still.genre);
    keep(FieldRules::year(current), fill.year, still.year);
    keep(FieldRules::bpm(current), fill.bpm, still.bpm);
    keep(FieldRules::cover(current), fill.coverPath, still.coverPath);
    return any ? current.copyWith(still) : current;
}

// Works in two passes: first each path is turned into an index, then the records are replaced.
// Pointers into the track list may not outlast a replacement, an index does. Paths the library no
// longer holds are skipped.
void ToolsState::applyMetadataChanges(const QHash<QString, DesktopLibraryTrack::Changes>& filled)
{
    LibraryState& library = page_.library();
    // The pointers lead into `filled`, which must stay unchanged until the second pass is through.
    QList<std::pair<qsizetype, const DesktopLibraryTrack::Changes*>> updates;
    updates.reserve(filled.size());
    for (auto entry = filled.begin(); entry != filled.end(); ++entry) {
        // The subtraction gives the index only because the found record lies in the library's own
        // contiguous list: a pointer seven records past the start gives 7.
        if (const DesktopLibraryTrack* current = library.trackForNormalizedPath(entry.key()))
            updates.append({current - library.libraryTracks().constData(), &entry.value()});
    }
    for (const auto& [index, fill] : updates)
        library.replaceLibraryTrack(index, withMetadataFill(library.libraryTracks()[index], *fill));
    // The selection is a record held by value beside the list, so it gets the same fill here,
    // again only where it still lacks the field.
    std::optional<DesktopLibraryTrack>& selected = library.selectedTrack;
    if (selected) {
        const auto fill = filled.constFind(selected->normalizedPath());
        if (fill != filled.constEnd())
            selected = withMetadataFill(*selected, *fill);
    }
}

// Guards against a second run, asks, resets the progress fields, awaits the run and clears the
// running flag. The list is taken by value since the coroutine outlives the click that started it.
QCoro::Task<> ToolsState::startMetadataEnrichment(QList<DesktopLibraryTrack> tracks)
{
    if (metadataEnrichmentRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    auto asking = confirmToolRun(page, tracks.size(), kMetadataQuestion);
    // A yes comes back only while the page is still shown, so the running flag is read after it
    // only when this object can still be used.
    const bool confirmed = co_await asking;
    // A second run may have begun while this question was open.
    if (!confirmed || metadataEnrichmentRunning)
        co_return;

    page_.setState([&] {
        metadataEnrichmentRunning = true;
        // A stop request left over from an earlier run would otherwise end this one before its
        // first track.
        metadataEnrichmentCancelRequested = false;
        // Has to be read before the list is moved into the run further down.
        metadataEnrichmentTotal = int(tracks.size());
        metadataEnrichmentChecked = 0;
        metadataEnrichmentCompleted = 0;
        metadataEnrichmentStatus.clear();
    });
    // awaitToolRun logs a standard exception and returns normally, so the running flag is cleared
    // below after a failed run as well.
    auto running = awaitToolRun(page, runMetadataEnrichment(std::move(tracks)),
                                QStringLiteral("Meta-Vervollständigung fehlgeschlagen: "), describeError);
    co_await running;
    if (!stillShown(page))
        co_return;
    page->setState([this] {
        metadataEnrichmentRunning = false;
        metadataEnrichmentStatus.clear();
    });
}

// Looks the tracks up one after another and gathers the finds in `filled`; MP3 tags are written at
// once, the library only after the loop. The page can go away during any wait, so each one is
// followed by a stillShown check before members are used again.
QCoro::Task<> ToolsState::runMetadataEnrichment(QList<DesktopLibraryTrack> tracks)
{
    const QPointer<PageContext> page(&page_);
    // The lookup may ask for the time after a wait, so the clock goes through the guarded pointer
    // and yields 0 once the page is gone.
    FreeMetadataLookup lookup([page] { return page ? page->clock().monotonicMs() : 0; }, metadataLookupWait);
    QHash<QString, DesktopLibraryTrack::Changes> filled; // normalised path -> fields found
    bool stopped = false;
    // Lookups in a row that never reached the service: offline, every further one would
    // only wait out its time and add a failure line.
    constexpr int kUnreachableInRowToEnd = 3;
    int unreachableInRow = 0;
    bool unreachable = false;
    for (const DesktopLibraryTrack& track : std::as_const(tracks)) {
        // Looked at only between tracks, so the lookup and the tag write of the current one are
        // finished first.
        if (metadataEnrichmentCancelRequested) {
            stopped = true;
            break;
        }
        const QString line = track.artist() + QStringLiteral(" – ") + track.title();
        page_.setState([&] { metadataEnrichmentStatus = line; });

        // Set by a failed tag write or by an exception; either way it is logged once, after the
        // try block.
        std::optional<QString> error;
        bool reached = true;
        try {
            auto looking = lookup.lookup(track);
            std::optional<FreeMetadataLookupResult> result;
            // Only the lookup decides whether the service was reached. A failing cover download or
            // tag write leaves `reached` true and so resets the row of unreachable lookups.
            try {
                result = co_await looking;
            } catch (const HttpError& failure) {
                // No name resolution, a refused connection or no answer in time; a reply of
                // any kind, "nothing found" included, reached it.
                reached = failure.kind() != HttpErrorKind::socket && failure.kind() != HttpErrorKind::timeout;
                // Passed on to the outer handler, which turns it into the text for the log.
                throw;
            }
            if (!stillShown(page))
                co_return;
            // Built on the record as it is now, so the tag carries an edit made meanwhile.
            const DesktopLibraryTrack* current = page_.library().trackForNormalizedPath(track.normalizedPath());
            // A copy, not the pointer, because the library may change during the cover download
            // and the tag write below. A track no longer in the library goes on with the record
            // handed in.
            const DesktopLibraryTrack base = current ? *current : track;
            // A cover from the web is kept as a picture of our own, never as an address that
            // later steps (the phone sync) would have to trust.
            if (result && result->coverUrl) {
                std::optional<QString> picture;
                if (FieldRules::cover(base)) {
                    try {
                        auto fetching = lookup.downloadCover(*result->coverUrl, track.path());
                        picture = co_await fetching;
                    } catch (const std::exception&) {
                        // No cover this time; the other fields stand.
                    }
                    if (!stillShown(page))
                        co_return;
                }
                // Replaces the web address in every case: with the picture, or with none when the
                // track has a cover already or the download failed, so metadataFill never sees the
                // address.
                result->coverUrl = picture;
            }
            const std::optional<DesktopLibraryTrack::Changes> fill
                = result ? metadataFill(base, *result) : std::nullopt;
            if (fill) {
                // Creates an empty entry for a path met for the first time; a repeated path adds
                // to what its earlier lookup found.
                DesktopLibraryTrack::Changes& entry = filled[track.normalizedPath()];
                merge(entry, *fill);
                // Tracks of other formats get their fields in the library only. The tag is written
                // from the whole completed record, not just from the new fields.
                if (track.path().toLower().endsWith(".mp3"_L1)) {
                    auto writing = writeEmbeddedMetadata(track.path(), withMetadataFill(base, entry));
                    const TagWriteResult written = co_await writing;
                    if (!stillShown(page))
                        co_return;
                    // The fill stays in `filled` even so: the library gets the values though the
                    // file's tag could not be written.
                    if (!written.error.isEmpty())
                        error = written.error;
                }
            }
        } catch (const std::exception& failure) {
            error = describeError(failure);
        }
        // An exception skips the checks inside the try block, so the page is asked for here once
        // more before it is used.
        if (!stillShown(page))
            co_return;
        if (error)
            page_.log(QStringLiteral("Meta-Prüfung fehlgeschlagen für ") + track.fileName() + QStringLiteral(": ")
                      + *error);
        // Failed lookups count as checked too. Completed is the number of distinct paths with a
        // fill, so a track listed twice adds two to the first figure and at most one to the
        // second.
        page_.setState([&] {
            ++metadataEnrichmentChecked;
            metadataEnrichmentCompleted = int(filled.size());
        });
        // Timeout, timeout, answer, timeout counts 1, 2, 0, 1 and goes on; three timeouts in a row
        // reach 3 and end the loop.
        unreachableInRow = reached ? 0 : unreachableInRow + 1;
        if (unreachableInRow >= kUnreachableInRowToEnd) {
            unreachable = true;
            break;
        }
    }
    // A stop asked for during the last track stops the run all the same.
    if (!unreachable && metadataEnrichmentCancelRequested)
        stopped = true;

    // Stopped and unreachable runs come through here as well, so what they found is kept.
    // Playlists and mixes are refreshed after the records have changed, and saving comes last.
    if (!filled.isEmpty()) {
        page_.setState([&] { applyMetadataChanges(filled); });
        auto refreshing = page_.library().refreshAutoPlaylists(false);
        co_await refreshing;
        if (!stillShown(page))
            co_return;
        // The mixes over a large library are tens of ms of work: not on the UI thread.
        auto mixing = page_.library().refreshGeneratedMixesInPool();
        co_await mixing;
        if (!stillShown(page))
            co_return;
        auto saving = page_.saveDesktopLibrary();
        const QString saveError = co_await saving;
        if (!stillShown(page))
            co_return;
        // The values stay in memory; the next save writes them.
        if (!saveError.isEmpty())
            page_.log(librarySaveFailedText(saveError));
    }
    // Takes precedence over the closing message, so such a run reports the outage and not a number
    // of completed tracks.
    if (unreachable) {
        const QString text = QStringLiteral("Metadaten-Dienst nicht erreichbar – Vervollständigung beendet.");
        page_.log(text);
        page_.showSnackBar(text);
        co_return;
    }
    page_.showSnackBar((stopped ? QStringLiteral("Meta-Vervollständigung abgebrochen: ")
                                : QStringLiteral("Meta-Vervollständigung abgeschlossen: "))
                       + QString::number(metadataEnrichmentCompleted) + QStringLiteral(" Titel ergänzt."));
}

} // namespace app
