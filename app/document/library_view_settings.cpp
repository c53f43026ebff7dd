/*
 * Maps the optional track table columns to stored names and captions, and reads and writes the
 * layout of a table view. The numeric value of a LibraryDetail is the index into both name tables
 * and the flag array, so enum and tables must change together. The layout functions each handle
 * one part of the JSON, and LibraryViewSettings::fromJson and toJson assemble these parts into one
 * object. Unknown column names are skipped on reading instead of failing the load.
 */
#include "document/library_view_settings.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonArray>

#include <array>

namespace app {

namespace {

// Must follow the enumerators of LibraryDetail one for one, as a swapped pair would silently
// exchange two columns. These names are written to saved documents, so a renamed one is no longer
// recognised when older data is read.
constexpr std::array<const char*, 18> kDetailNames = {
    "artist", "album",        "genre",    "year",     "addedAt",   "lastPlayedAt",
    "playCount", "rating",    "bpm",      "bitrate",  "duration",  "sourceFolder",
    "fileName", "composer",   "publisher", "producer", "fileType", "fileSize",
};

// Same order as kDetailNames. Some captions hold umlauts, which is why libraryDetailLabel decodes
// them as UTF-8, while the plain ASCII names can be viewed as Latin-1.
constexpr std::array<const char*, 18> kDetailLabels = {
    "Interpret", "Album",     "Genre",    "Jahr",     "Hinzugefügt", "Zuletzt gespielt",
    "Gespielt",  "Bewertung", "BPM",      "Bitrate",  "Dauer",       "Quelle",
    "Dateiname", "Komponist", "Verlag",   "Produzent", "Format",     "Größe",
};

} // namespace

const QList<LibraryDetail>& allLibraryDetails()
{
    // Built once on first use, with thread-safe initialisation. The casts rely on the enumerators
    // running from 0 to 17 without gaps.
    static const QList<LibraryDetail> all = [] {
        QList<LibraryDetail> list;
        for (size_t i = 0; i < kDetailNames.size(); ++i)
            list.append(static_cast<LibraryDetail>(i));
        return list;
    }();
    return all;
}

QLatin1StringView libraryDetailName(LibraryDetail detail)
{
    // There is no range check, so the value must be a real enumerator.
    return QLatin1StringView(kDetailNames[static_cast<size_t>(detail)]);
}

QString libraryDetailLabel(LibraryDetail detail)
{
    return QString::fromUtf8(kDetailLabels[static_cast<size_t>(detail)]);
}

std::optional<LibraryDetail> libraryDetailFromName(QStringView name)
{
    // The match is exact, including case: "playCount" is found, "playcount" is not.
    for (size_t i = 0; i < kDetailNames.size(); ++i) {
        if (name == QLatin1StringView(kDetailNames[i]))
            return static_cast<LibraryDetail>(i);
    }
    return std::nullopt;
}

OrderedSet<LibraryDetail> defaultVisibleDetails()
{
    using D = LibraryDetail;
    return {D::artist, D::album, D::genre, D::year, D::lastPlayedAt, D::playCount, D::rating};
}

namespace layout {

OrderedSet<LibraryDetail> readVisibleDetails(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonArray stored = json::list(object, key);
    // Collecting flags first drops both duplicates and the stored order: "year", "artist", "year"
    // gives artist, then year.
    std::array<bool, kDetailNames.size()> named{};
    for (const QJsonValue& entry : stored) {
        if (const auto detail = libraryDetailFromName(json::textForm(entry)))
            named[static_cast<size_t>(*detail)] = true;
    }
    OrderedSet<LibraryDetail> result;
    for (LibraryDetail detail : allLibraryDetails()) {
        if (named[static_cast<size_t>(detail)])
            result.insert(detail);
    }
    return result;
}

QList<LibraryDetail> readColumnOrder(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonArray stored = json::list(object, key);
    // Relies on the set keeping the first position of a repeated entry. With "year", "artist"
    // stored, the result starts year, artist, album, genre and still holds all 18 columns, so
    // columns added later also appear in older layouts.
    OrderedSet<LibraryDetail> order;
    for (const QJsonValue& entry : stored) {
        if (const auto detail = libraryDetailFromName(json::textForm(entry)))
            order.insert(*detail);
    }
    for (LibraryDetail detail : allLibraryDetails())
        order.insert(detail);
    return order.items();
}

ColumnWidths readColumnWidths(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonObject stored = json::object(object, key);
    ColumnWidths widths;
    // Keys are not checked against the column names, so a width under an unknown key is kept and
    // written back. A width of 20 becomes 80, and 500 becomes 360.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        widths.insert(it.key(), json::clamp(json::real(it.value()).value_or(160.0), 80.0, 360.0));
    return widths;
}

double readTitleColumnWidth(const QJsonObject& object, QLatin1StringView key)
{
    // Falls back to 225 and keeps the title column within 150 to 480, a wider range than the other
    // columns have.
    return json::clampedReal(object.value(key), 225, 150, 480);
}

void writeDetails(JsonWriter& writer, const QList<LibraryDetail>& details)
{
    writer.beginArray();
    for (LibraryDetail detail : details)
        writer.value(libraryDetailName(detail));
    writer.endArray();
}

void writeColumnWidths(JsonWriter& writer, const ColumnWidths& widths)
{
    writer.beginObject();
    for (const auto& entry : widths) {
        writer.key(entry.key);
        writer.value(entry.value);
    }
    writer.endObject();
}

} // namespace layout

LibraryViewSettings LibraryViewSettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return defaults();
    const QJsonObject o = value.toObject();
    LibraryViewSettings s;
    s.visibleDetails = layout::readVisibleDetails(o, QLatin1StringView("visibleDetails"));
    // A list that is empty or names no known column yields the default columns, so a view saved
    // with every detail hidden does not load that way.
    if (s.visibleDetails.isEmpty())
        s.visibleDetails = defaultVisibleDetails();
    s.columnOrder = layout::readColumnOrder(o, QLatin1StringView("columnOrder"));
    s.columnWidths = layout::readColumnWidths(o, QLatin1StringView("columnWidths"));
    s.titleColumnWidth = layout::readTitleColumnWidth(o, QLatin1StringView("titleColumnWidth"));
    // Any text is accepted as the sort key. The default "title" is itself not a LibraryDetail
    // name, so a check against those names would reject it.
    s.sortKey = json::textOr(o.value(QLatin1StringView("sortKey")), QStringLiteral("title"));
    s.sortAscending = json::boolOr(o.value(QLatin1StringView("sortAscending")), true);
    return s;
}

void LibraryViewSettings::toJson(JsonWriter& w) const
{
    w.beginObject();
    // Each key call must be followed by exactly one value; the layout writers supply it as a
    // complete array or object.
    w.key(QLatin1StringView("visibleDetails"));
    layout::writeDetails(w, visibleDetails.items());
    w.key(QLatin1StringView("columnOrder"));
    layout::writeDetails(w, columnOrder);
    w.key(QLatin1StringView("columnWidths"));
    layout::writeColumnWidths(w, columnWidths);
    w.field(QLatin1StringView("titleColumnWidth"), titleColumnWidth);
    w.field(QLatin1StringView("sortKey"), sortKey);
    w.field(QLatin1StringView("sortAscending"), sortAscending);
    w.endObject();
}

QByteArray LibraryViewSettings::toJsonBytes() const
{
    JsonWriter w;
    toJson(w);
    return w.take();
}

} // namespace app
