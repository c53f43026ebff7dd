/*
 * Decides which library tracks belong to each of the app's fixed mixes. A track is first boiled
 * down to a MixTrackFacts, with day counts in place of dates and a lower-cased genre, and a
 * MixDefinition then tests those facts against its rule. Rules read nothing but the facts and
 * their own keyword or decade, so one set of facts can be tested against many definitions. A fact
 * that could not be worked out stays empty, and a rule that depends on it then says no. The
 * definitions come from one shared constant list.
 */
#include "library/mixes/mix_definition.h"

#include "core/iso_time.h"
#include "core/json/json_read.h"
#include "core/text_case.h"

namespace app {

namespace {
// Compared exactly, case included. A track with this album name counts as having no album and
// stays out of the albumJourney rule.
const QString kAlbumPlaceholder = QStringLiteral("Unbekanntes Album");

// The trimmed text as a whole number; plain years are read without the general parser.
std::optional<qint64> yearOf(const QString& text)
{
    const QStringView s = QStringView(text).trimmed();
    // Nine digits reach at most 999999999, far inside qint64, so the loop below needs no overflow
    // check. Empty and longer texts are left to the general parser.
    if (s.isEmpty() || s.size() > 9)
        return json::parseWholeNumber(s);
    qint64 value = 0;
    for (const QChar c : s) {
        // One character outside ASCII 0 to 9, such as a sign or a letter, hands the whole text to
        // the general parser, not just the rest of it.
        if (c < u'0' || c > u'9')
            return json::parseWholeNumber(s);
        // "1987" grows as 1, 19, 198, 1987.
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}
} // namespace

// Both day counts are measured against the same nowMs, so a caller that passes one value for a
// whole run judges every track at the same moment.
MixTrackFacts MixTrackFacts::of(const DesktopLibraryTrack& track, qint64 nowMs, std::optional<qint64> lastPlayedMs,
                                bool withGenre)
{
    MixTrackFacts facts;
    facts.year = yearOf(track.year());
    // An added time that gives no value leaves the day count empty, so the track is never fresh,
    // and longUnheard can take it only through a play time.
    if (const std::optional<qint64> added = isoTimeMs(track.addedAtIso()))
        facts.daysSinceAdded = wholeDaysBetween(*added, nowMs);
    // Empty means no known play, which longUnheard treats differently from a play 0 days ago.
    if (lastPlayedMs)
        facts.daysSinceLastPlayed = wholeDaysBetween(*lastPlayedMs, nowMs);
    if (withGenre)
        facts.lowerGenre = lowerCased(track.genre());
    facts.hasAlbum = !QStringView(track.album()).trimmed().isEmpty() && track.album() != kAlbumPlaceholder;
    facts.bpm = track.bpm();
    facts.rating = track.rating();
    facts.playCount = track.playCount();
    return facts;
}

// The keyword matters only to the genre rule and the decade start only to the decade rule. Neither
// is checked here: a genre definition without a keyword, or a decade one without a start, simply
// matches nothing.
MixDefinition::MixDefinition(QString id, QString title, QString subtitle, QString icon, QColor color, MixRuleKind rule,
                             QString genreKeyword, std::optional<int> decadeStart)
    : id_(std::move(id)), title_(std::move(title)), subtitle_(std::move(subtitle)), icon_(std::move(icon)),
      color_(color), rule_(rule), genreKeyword_(std::move(genreKeyword)), decadeStart_(decadeStart)
{
}

// Convenience form for a single track. It works out all facts anew, genre included, so for many
// definitions it is cheaper to build the facts once and call the other overload.
bool MixDefinition::matches(const DesktopLibraryTrack& track, const QDateTime& now,
                            const std::optional<QDateTime>& lastPlayed) const
{
    std::optional<qint64> lastPlayedMs;
    // An invalid date counts as no play at all, so longUnheard falls back to the added time.
    if (lastPlayed && lastPlayed->isValid())
        lastPlayedMs = lastPlayed->toMSecsSinceEpoch();
    return matches(MixTrackFacts::of(track, now.toMSecsSinceEpoch(), lastPlayedMs));
}

// If the facts were built without the genre, the caller has to fill lowerGenre before testing a
// genre definition, otherwise that definition matches no track.
bool MixDefinition::matches(const MixTrackFacts& f) const
{
    // With no default label, a compiler that checks enum switches can point out a new rule kind
    // that has no case here.
    switch (rule_) {
    case MixRuleKind::favorites:
        // The limits overlap: a rating of 4 is a favorite only, a rating of 5 passes both this
        // rule and fiveStars.
        return f.rating >= 3;
    case MixRuleKind::fiveStars:
        return f.rating >= 5;
    case MixRuleKind::unplayed:
        return f.playCount == 0;
    case MixRuleKind::longUnheard:
        // A play, however old, outranks the added time.
        if (f.daysSinceLastPlayed)
            return *f.daysSinceLastPlayed >= 90;
        // Reached only without a known play. A track added 150 days ago passes, while one added
        // 400 days ago but played 10 days ago was already turned down above.
        return f.daysSinceAdded && *f.daysSinceAdded >= 120;
    case MixRuleKind::fresh:
        return f.daysSinceAdded && *f.daysSinceAdded <= 120;
    case MixRuleKind::lowPlayed:
        // Unplayed tracks pass as well. A track with exactly 3 plays is neither lowPlayed nor
        // highPlayed.
        return f.playCount <= 2;
    case MixRuleKind::highPlayed:
        return f.playCount >= 4;
    case MixRuleKind::decade:
        // The upper end is open, so neighbouring decades never share a year: a start of 1980 takes
        // 1980 to 1989, and 1990 belongs to the next one.
        return f.year && decadeStart_ && *decadeStart_ <= *f.year && *f.year < *decadeStart_ + 10;
    case MixRuleKind::genre:
        // A substring test, so "class" takes both "classical" and "classic rock". Only the track's
        // side is lower-cased, so keywords must be written in lower case. An empty keyword is
        // refused first because every text contains the empty string.
        return !genreKeyword_.isEmpty() && f.lowerGenre.contains(genreKeyword_);
    case MixRuleKind::highTempo:
        return f.bpm && *f.bpm > 0 && *f.bpm >= 125;
    case MixRuleKind::calm:
        // The test above zero matters here, as a tempo of 0 would otherwise pass as calm. A track
        // at 110 BPM is in neither tempo mix.
        return f.bpm && *f.bpm > 0 && *f.bpm <= 95;
    case MixRuleKind::oldGold:
        // Overlaps the decade mixes on purpose of the limit alone: 1975 matches here and in the
        // decade starting 1970.
        return f.year && *f.year < 1990;
    case MixRuleKind::albumJourney:
        return f.hasAlbum;
    }
    return false;
}

// The list is built on the first call and then lives until the program ends, so callers may keep
// the reference. C++ makes that first initialization thread-safe.
const QList<MixDefinition>& mixDefinitions()
{
    using R = MixRuleKind;
    // Colors are written as 0xAARRGGBB, and fromRgba keeps the alpha byte; the leading FF makes
    // each one opaque.
    auto mix = [](const char16_t* id, const char16_t* title, const char16_t* subtitle, const char16_t* icon,
                  QRgb color, R rule) {
        return MixDefinition(QString::fromUtf16(id), QString::fromUtf16(title), QString::fromUtf16(subtitle),
                             QString::fromUtf16(icon), QColor::fromRgba(color), rule);
    };
    // The empty braces fill the genre keyword, which comes before the decade start in the
    // constructor.
    auto decade = [](const char16_t* id, const char16_t* title, const char16_t* subtitle, QRgb color, int start) {
        return MixDefinition(QString::fromUtf16(id), QString::fromUtf16(title), QString::fromUtf16(subtitle),
                             QStringLiteral("album"), QColor::fromRgba(color), R::decade, {}, start);
    };
    auto genre = [](const char16_t* id, const char16_t* title, const char16_t* subtitle, const char16_t* icon,
                    QRgb color, const char16_t* keyword) {
        return MixDefinition(QString::fromUtf16(id), QString::fromUtf16(title), QString::fromUtf16(subtitle),
                             QString::fromUtf16(icon), QColor::fromRgba(color), R::genre, QString::fromUtf16(keyword));
    };
    // Rules may repeat: "earworms" and "repeat" both use highPlayed, so the same tracks match
    // both, and a change to that rule changes both mixes.
    static const QList<MixDefinition> definitions{
        mix(u"earworms", u"Deine Ohrwürmer", u"Deine meistgehörten Titel", u"hearing", 0xFFFF7043, R::highPlayed),
        mix(u"five-stars", u"5-Sterne-Mix", u"Deine Favoriten mit Bestwertung", u"star", 0xFFFFCA28, R::fiveStars),
        mix(u"favorites", u"Lieblingsstücke", u"Gut bewertete Musik", u"favorite", 0xFFEC407A, R::favorites),
        mix(u"unplayed", u"Ungehörte Schätze", u"Titel, die noch auf dich warten", u"explore", 0xFF26C6DA,
            R::unplayed),
        mix(u"forgotten", u"Lange nicht gehört", u"Zeit für ein Wiederhören", u"history", 0xFF8D6E63,
            R::longUnheard),
        mix(u"fresh", u"Frisch in deiner Mediathek", u"Neu hinzugefügte Musik", u"fiber_new", 0xFF66BB6A, R::fresh),
        mix(u"rare", u"Selten gespielt", u"Gib diesen Titeln eine Chance", u"hourglass_empty", 0xFF78909C,
            R::lowPlayed),
        mix(u"repeat", u"Auf Dauerschleife", u"Titel mit vielen Wiedergaben", u"repeat", 0xFFAB47BC, R::highPlayed),
        decade(u"60s", u"60er Zeitreise", u"Klassiker der 1960er", 0xFFD4A373, 1960),
        decade(u"70s", u"70er Zeitreise", u"Klassiker der 1970er", 0xFFE76F51, 1970),
        decade(u"80s", u"80er Zeitreise", u"Klassiker der 1980er", 0xFFF72585, 1980),
        decade(u"90s", u"90er Zeitreise", u"Klassiker der 1990er", 0xFF4CC9F0, 1990),
        decade(u"2000s", u"2000er Zeitreise", u"Hits aus den 2000ern", 0xFF7209B7, 2000),
        decade(u"2010s", u"2010er Zeitreise", u"Hits aus den 2010ern", 0xFF4361EE, 2010),
        decade(u"2020s", u"2020er Zeitreise", u"Aktuelle Jahrzehnt-Hits", 0xFF2EC4B6, 2020),
        genre(u"rock", u"Rock-Mix", u"Gitarren im Mittelpunkt", u"music_note", 0xFFE53935, u"rock"),
        genre(u"pop", u"Pop-Mix", u"Deine Pop-Auswahl", u"mic", 0xFFFF80AB, u"pop"),
        genre(u"dance", u"Dance-Mix", u"Tanzbare Titel", u"directions_run", 0xFFFFB300, u"dance"),
        genre(u"electronic", u"Electronic-Mix", u"Elektronische Sounds", u"graphic_eq", 0xFF00E5FF, u"electronic"),
        genre(u"hiphop", u"Hip-Hop-Mix", u"Beats und Flow", u"headset", 0xFFFF9100, u"hip hop"),
        genre(u"rap", u"Rap-Mix", u"Deine Rap-Auswahl", u"record_voice_over", 0xFFFFD54F, u"rap"),
        genre(u"metal", u"Metal-Mix", u"Härtere Klänge", u"bolt", 0xFF9E9E9E, u"metal"),
        genre(u"jazz", u"Jazz-Mix", u"Entspannte Jazz-Momente", u"local_bar", 0xFFC0A062, u"jazz"),
        genre(u"classical", u"Klassik-Mix", u"Klassische Musik", u"music_note", 0xFFB39DDB, u"class"),
        genre(u"schlager", u"Schlager-Mix", u"Deine Schlager-Titel", u"celebration", 0xFFFF6E40, u"schlager"),
        genre(u"country", u"Country-Mix", u"Country und Americana", u"landscape", 0xFFA1887F, u"country"),
        genre(u"indie", u"Indie-Mix", u"Unabhängige Klänge", u"palette", 0xFF81C784, u"indie"),
        genre(u"alternative", u"Alternative-Mix", u"Abseits vom Gewohnten", u"shuffle", 0xFF4DB6AC, u"alternative"),
        genre(u"punk", u"Punk-Mix", u"Direkt und energiegeladen", u"whatshot", 0xFFD50000, u"punk"),
        genre(u"reggae", u"Reggae-Mix", u"Warme Grooves", u"wb_sunny", 0xFF43A047, u"reggae"),
        genre(u"soul", u"Soul & R&B-Mix", u"Soulvolle Stimmen", u"favorite_border", 0xFFD81B60, u"soul"),
        genre(u"techno", u"Techno-Mix", u"Für den Club", u"memory", 0xFF00B0FF, u"techno"),
        genre(u"house", u"House-Mix", u"House-Grooves", u"speaker", 0xFF651FFF, u"house"),
        genre(u"trance", u"Trance-Mix", u"Schwebende Beats", u"waves", 0xFF18FFFF, u"trance"),
        mix(u"energy", u"Energie-Mix", u"Schnelle Titel ab 125 BPM", u"flash_on", 0xFFFFEA00, R::highTempo),
        mix(u"calm", u"Entspannungs-Mix", u"Ruhige Titel bis 95 BPM", u"spa", 0xFF80CBC4, R::calm),
        mix(u"old-gold", u"Goldene Klassiker", u"Musik vor 1990", u"emoji_events", 0xFFFFC107, R::oldGold),
        mix(u"album", u"Albumreise", u"Ein Mix aus deinen Alben", u"album", 0xFF5C6BC0, R::albumJourney),
    };
    return definitions;
}

} // namespace app
