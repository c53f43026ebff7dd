/*
 * Builds library tracks from stored JSON, makes changed copies of them and writes them back as
 * JSON, with the path helpers this needs. Reading goes from an object through an array of raw
 * values, one per key, to a filled field set, which the constructor wraps together with the path's
 * normalised form. The array's positions are the contract between the key list and the reader,
 * while the writer names the same keys itself. Changes go into fresh data, so the track they start
 * from keeps its values.
 */
#include "document/desktop_library_track.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/platform/platform_path.h"
#include "core/text_case.h"

#include <QJsonObject>

namespace app {

namespace {

bool isSeparator(QChar c) { return c == u'\\' || c == u'/'; }

} // namespace

// Lower case and forward slashes make spellings of one path equal: "C:\Music\A.mp3" and
// "c:/music/a.mp3" both give "c:/music/a.mp3".
QString normalize(const QString& path)
{
    // Paths are looked up by this form many thousand times per page; a normalised path
    // comes back shared, without a copy.
    QString result = lowerCased(path);
    if (result.contains(QLatin1Char('\\')))
        result.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return result;
}

// Only the platform separator counts here, unlike in folderNameOf. A path without one comes back
// whole, and a path ending in one gives an empty name.
QString fileNameOf(const QString& path)
{
    const qsizetype at = path.lastIndexOf(pathSeparator());
    return at < 0 ? path : path.mid(at + 1);
}

QString folderNameOf(const QString& path)
{
    // The parent is the text before the last run of separators that has a name after it;
    // both separators count there, while the pieces are split at the platform separator.
    qsizetype end = path.size();
    // Trailing separators are dropped first, so "/music/rock/" is treated like "/music/rock" and
    // gives "music" where the platform separator is a slash.
    while (end > 0 && isSeparator(path[end - 1]))
        --end;
    qsizetype at = end - 1;
    while (at >= 0 && !isSeparator(path[at]))
        --at;
    // A bare name such as "a.mp3", an empty path or one made of separators alone has no parent.
    if (at < 0)
        return {};
    // Steps over the whole run of separators. In "/music/rock//a.mp3", `at` goes from 12 to 10,
    // and the parent is the first 11 characters, "/music/rock".
    while (at >= 0 && isSeparator(path[at]))
        --at;
    const QString parent = path.left(at + 1);
    const QStringList pieces = splitPath(parent);
    // Searching from the back finds the innermost folder and passes over empty pieces, such as the
    // one before a leading separator.
    for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
        if (!it->isEmpty())
            return *it;
    }
    return {};
}

DesktopLibraryTrack::DesktopLibraryTrack(DesktopLibraryTrackFields fields)
{
    auto data = std::make_shared<Data>();
    // Must come before the move below, which takes the path out of `fields`.
    data->normalizedPath = normalize(fields.path);
    data->fields = std::move(fields);
    d_ = std::move(data);
}

// Worked out from the path on each call; the stored sourceFolder plays no part.
QString DesktopLibraryTrack::folderName() const { return folderNameOf(d_->fields.path); }

// An unset change keeps the old value, while one set to an empty text replaces it. The edits go
// into a full copy of the data, so this track and others sharing its data don't see them.
DesktopLibraryTrack DesktopLibraryTrack::copyWith(const Changes& c) const
{
    // The path never changes, so the normalised path stays valid.
    auto data = std::make_shared<Data>(*d_);
    DesktopLibraryTrackFields& f = data->fields;
    if (c.title) f.title = *c.title;
    if (c.artist) f.artist = *c.artist;
    if (c.album) f.album = *c.album;
    if (c.genre) f.genre = *c.genre;
    if (c.composer) f.composer = *c.composer;
    if (c.publisher) f.publisher = *c.publisher;
    if (c.producer) f.producer = *c.producer;
    if (c.year) f.year = *c.year;
    if (c.playCount) f.playCount = *c.playCount;
    if (c.rating) f.rating = *c.rating;
    if (c.coverPath) f.coverPath = *c.coverPath;
    // Unset already means "keep", so emptying an optional field needs its own flag. The flag wins:
    // clearBpm together with a bpm of 128 leaves no bpm. The two playback limits follow the same
    // rule.
    if (c.clearBpm)
        f.bpm.reset();
    else if (c.bpm)
        f.bpm = c.bpm;
    if (c.clearPlaybackStart)
        f.playbackStartMs.reset();
    else if (c.playbackStartMs)
        f.playbackStartMs = c.playbackStartMs;
    if (c.clearPlaybackEnd)
        f.playbackEndMs.reset();
    else if (c.playbackEndMs)
        f.playbackEndMs = c.playbackEndMs;
    DesktopLibraryTrack copy = *this;
    copy.d_ = std::move(data);
    return copy;
}

// The order matters: fromStoredValues reads by position, so "bpm" at index 14 is its v[14]. A key
// that is inserted or moved needs the same shift there. toJson spells the names out again, and a
// name changed in one place alone would no longer be found on loading.
const std::array<QLatin1StringView, 22>& desktopLibraryTrackKeys()
{
    static const std::array<QLatin1StringView, 22> keys = {
        QLatin1StringView("path"),          QLatin1StringView("sourceFolder"),    QLatin1StringView("fileName"),
        QLatin1StringView("title"),         QLatin1StringView("artist"),          QLatin1StringView("album"),
        QLatin1StringView("genre"),         QLatin1StringView("composer"),        QLatin1StringView("publisher"),
        QLatin1StringView("producer"),      QLatin1StringView("year"),            QLatin1StringView("addedAtIso"),
        QLatin1StringView("playCount"),     QLatin1StringView("rating"),          QLatin1StringView("bpm"),
        QLatin1StringView("bitrateKbps"),   QLatin1StringView("durationMs"),      QLatin1StringView("playbackStartMs"),
        QLatin1StringView("playbackEndMs"), QLatin1StringView("sizeBytes"),       QLatin1StringView("coverPath"),
        QLatin1StringView("metadataFieldsIndexed")};
    return keys;
}

std::optional<DesktopLibraryTrack> DesktopLibraryTrack::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    DesktopLibraryTrackValues values;
    // A missing key yields an undefined value, which lands in `other`; the fallback is chosen
    // later, in fromStoredValues.
    for (size_t i = 0; i < values.size(); ++i) {
        QJsonValue stored = o.value(desktopLibraryTrackKeys()[i]);
        if (stored.isString()) {
            values[i].text = stored.toString();
            values[i].isText = true;
        } else {
            values[i].other = std::move(stored);
        }
    }
    return fromStoredValues(values);
}

namespace {

// The reading rules of json_read.h over a stored value; a text is never missing.
std::optional<QString> textOf(const DesktopLibraryTrackValue& v)
{
    return v.isText ? std::optional(v.text) : json::text(v.other);
}

QString textOr(const DesktopLibraryTrackValue& v, const QString& fallback)
{
    return v.isText ? v.text : json::textOr(v.other, fallback);
}

// A number stored as text is parsed rather than dismissed for its type; real() does the same.
std::optional<qint64> wholeNumber(const DesktopLibraryTrackValue& v)
{
    return v.isText ? json::parseWholeNumber(v.text) : json::wholeNumber(v.other);
}

std::optional<double> real(const DesktopLibraryTrackValue& v)
{
    return v.isText ? json::parseReal(v.text) : json::real(v.other);
}

// Text is not parsed here: a stored "true" in quotes gives the fallback.
bool boolOr(const DesktopLibraryTrackValue& v, bool fallback) { return v.isText ? fallback : json::boolOr(v.other, fallback); }

} // namespace

std::optional<DesktopLibraryTrack> DesktopLibraryTrack::fromStoredValues(const DesktopLibraryTrackValues& v)
{
    DesktopLibraryTrackFields f;
    f.path = textOr(v[0], {});
    // The path is the one required value; anything else missing gets a default or stays unset.
    if (f.path.isEmpty())
        return std::nullopt;
    f.sourceFolder = textOr(v[1], {});
    // A stored empty name counts as present and is kept; the name is taken from the path when
    // textOf finds none.
    if (const auto name = textOf(v[2]))
        f.fileName = *name;
    else
        f.fileName = fileNameOf(f.path);
    f.title = textOr(v[3], f.path);
    // These fallback texts become ordinary field values and are written out by toJson, so changing
    // them here doesn't alter tracks already saved with them.
    f.artist = textOr(v[4], QStringLiteral("Unbekannter Interpret"));
    f.album = textOr(v[5], QStringLiteral("Unbekanntes Album"));
    f.genre = textOr(v[6], QStringLiteral("Unbekanntes Genre"));
    f.composer = textOr(v[7], {});
    f.publisher = textOr(v[8], {});
    f.producer = textOr(v[9], {});
    f.year = textOr(v[10], {});
    f.addedAtIso = textOr(v[11], {});
    f.playCount = wholeNumber(v[12]).value_or(0);
    f.rating = wholeNumber(v[13]).value_or(0);
    // Stays unset when unreadable, as do the bit rate, duration and playback limits, so unknown
    // remains distinct from 0. Play count, rating and size fall back to 0 instead.
    f.bpm = real(v[14]);
    f.bitrateKbps = wholeNumber(v[15]);
    f.durationMs = wholeNumber(v[16]);
    f.playbackStartMs = wholeNumber(v[17]);
    f.playbackEndMs = wholeNumber(v[18]);
    f.sizeBytes = wholeNumber(v[19]).value_or(0);
    f.coverPath = textOr(v[20], {});
    f.metadataFieldsIndexed = boolOr(v[21], false);
    return DesktopLibraryTrack(std::move(f));
}

// Adds one complete object to the caller's writer. The normalised path is left out because the
// constructor derives it again on loading.
void DesktopLibraryTrack::toJson(JsonWriter& w) const
{
    w.beginObject();
    w.field(QLatin1StringView("path"), d_->fields.path);
    w.field(QLatin1StringView("sourceFolder"), d_->fields.sourceFolder);
    w.field(QLatin1StringView("fileName"), d_->fields.fileName);
    w.field(QLatin1StringView("title"), d_->fields.title);
    w.field(QLatin1StringView("artist"), d_->fields.artist);
    w.field(QLatin1StringView("album"), d_->fields.album);
    w.field(QLatin1StringView("genre"), d_->fields.genre);
    w.field(QLatin1StringView("composer"), d_->fields.composer);
    w.field(QLatin1StringView("publisher"), d_->fields.publisher);
    w.field(QLatin1StringView("producer"), d_->fields.producer);
    w.field(QLatin1StringView("year"), d_->fields.year);
    w.field(QLatin1StringView("addedAtIso"), d_->fields.addedAtIso);
    w.field(QLatin1StringView("playCount"), d_->fields.playCount);
    w.field(QLatin1StringView("rating"), d_->fields.rating);
    w.field(QLatin1StringView("bpm"), d_->fields.bpm);
    w.field(QLatin1StringView("bitrateKbps"), d_->fields.bitrateKbps);
    w.field(QLatin1StringView("durationMs"), d_->fields.durationMs);
    w.field(QLatin1StringView("playbackStartMs"), d_->fields.playbackStartMs);
    w.field(QLatin1StringView("playbackEndMs"), d_->fields.playbackEndMs);
    w.field(QLatin1StringView("sizeBytes"), d_->fields.sizeBytes);
    w.field(QLatin1StringView("coverPath"), d_->fields.coverPath);
    w.field(QLatin1StringView("metadataFieldsIndexed"), d_->fields.metadataFieldsIndexed);
    w.endObject();
}

QByteArray DesktopLibraryTrack::toJsonBytes() const
{
    JsonWriter w;
    toJson(w);
    return w.take();
}

} // namespace app
