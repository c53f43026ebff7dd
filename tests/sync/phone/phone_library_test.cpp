// The phone's library as the run holds it: every member comes back exactly as the reply gave
// it, a later song of a source id replaces the earlier, and the whole takes less than the
// reply's text.
#include "sync/phone/phone_api.h"
#include "sync/phone/phone_library.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <limits>

using namespace app;
using namespace Qt::StringLiterals;

namespace {

// Builds songs member by member, puts them into the library and reads them back through its
// lookups, to show that compact storage loses nothing. A song starts with only its source id, so
// each test sets just the members it is about and the rest stay at their defaults. One test feeds
// awkward values and compares whole songs, one overwrites every third of many songs, and one
// parses a generated reply and measures the result against that reply's size.
PhoneLibraryTrack track(const QString& id)
{
    PhoneLibraryTrack t;
    t.sourceId = id;
    return t;
}

// Uses EXPECT for every member, so one failing song reports all members that differ, not just the
// first.
void expectSame(const PhoneLibraryTrack& got, const PhoneLibraryTrack& want)
{
    EXPECT_EQ(got.sourceId, want.sourceId);
    // Two absent numbers count as the same, an absent and a present one do not. The sign bit is
    // compared as well because -0.0 == 0.0 is true: without it a minus zero that came back as
    // plain zero would pass.
    const auto same = [](const std::optional<double>& a, const std::optional<double>& b) {
        return a.has_value() == b.has_value() && (!a || (*a == *b && std::signbit(*a) == std::signbit(*b)));
    };
    EXPECT_TRUE(same(got.playCount, want.playCount));
    EXPECT_TRUE(same(got.externalPlayCount, want.externalPlayCount));
    EXPECT_TRUE(same(got.bpm, want.bpm));
    EXPECT_TRUE(same(got.rating, want.rating));
    EXPECT_TRUE(same(got.phoneBpm, want.phoneBpm));
    EXPECT_EQ(got.title, want.title);
    EXPECT_EQ(got.artist, want.artist);
    EXPECT_EQ(got.album, want.album);
    EXPECT_EQ(got.genre, want.genre);
    EXPECT_EQ(got.composer, want.composer);
    EXPECT_EQ(got.publisher, want.publisher);
    EXPECT_EQ(got.year, want.year);
}

TEST(PhoneLibrary, GivesEveryMemberBackAsItWasGiven)
{
    // A high surrogate, a letter and a low surrogate: the x between them keeps the halves from
    // forming a pair. QString holds such UTF-16 unchanged, but UTF-8 has no form for it, so
    // storage that went through toUtf8 would lose the id.
    const QString lone = QString(QChar(0xD800)) + u"x"_s + QChar(0xDC00);
    std::vector<PhoneLibraryTrack> cases;
    {
        PhoneLibraryTrack t = track("nothing else");
        cases.push_back(t);
    }
    {
        PhoneLibraryTrack t = track(u"pc:C:\\Musik\\Ärzte\\Schrei nach Liebe.mp3|123|2024-03-01T12:34:56.789Z"_s);
        t.playCount = 3;
        t.externalPlayCount = 0;
        t.bpm = 120.5;
        t.phoneBpm = 120.5;
        t.rating = 4;
        t.title = u"Schrei nach Liebe"_s;
        t.artist = u"Die Ärzte"_s;
        t.album = QString(); // present but empty is not absent
        t.genre = u"Punk 🎸"_s;
        t.composer = u"Farin Urlaub"_s;
        t.publisher = u"Hot Action"_s;
        t.year = u"1993"_s;
        cases.push_back(t);
    }
    {
        // Numbers that take the long form: large, negative, fractional, minus zero, huge.
        PhoneLibraryTrack t = track(u"zahlen"_s);
        // 4294967295 is 2^32 - 1, past a signed 32-bit integer, and 1 << 28 below is 268435456.
        t.playCount = 4294967295.0;
        t.externalPlayCount = double(1 << 28);
        t.rating = -0.0;
        t.bpm = std::nullopt;
        // Far beyond every integer type, and given without a bpm, the reverse of "tempo 2" below.
        t.phoneBpm = 1e300;
        cases.push_back(t);
    }
    {
        // A tempo that differs from the phone's own, and one without the phone's.
        PhoneLibraryTrack t = track(u"tempo"_s);
        t.bpm = 90;
        t.phoneBpm = 0;
        cases.push_back(t);
        PhoneLibraryTrack u = track(u"tempo 2"_s);
        u.bpm = 91;
        cases.push_back(u);
    }
    {
        // Lone surrogates, as a reply's escapes can spell them, in the id and a text.
        PhoneLibraryTrack t = track(lone);
        t.title = QString(QChar(0xDBFF));
        // Low before high, so the two halves stay lone although they are neighbours.
        t.artist = u"a"_s + QChar(0xDC00) + QChar(0xD800);
        cases.push_back(t);
    }
    PhoneLibrary library;
    for (const PhoneLibraryTrack& t : cases)
        library.insert(t);
    // Squeezed before the lookups, so every check below runs on the library in its squeezed state.
    library.squeeze();
    ASSERT_EQ(library.size(), qsizetype(cases.size()));
    QSet<QString> keys;
    for (const QString& key : library.keys())
        keys.insert(key);
    for (const PhoneLibraryTrack& want : cases) {
        SCOPED_TRACE(want.sourceId.toStdString());
        EXPECT_TRUE(keys.contains(want.sourceId));
        // An ASSERT, since the next line dereferences the optional that find returns.
        ASSERT_TRUE(library.contains(want.sourceId));
        expectSame(*library.find(want.sourceId), want);
        expectSame(library[want.sourceId], want);
    }
    // The id with its surrogates mended is another id.
    EXPECT_FALSE(library.contains(QString::fromUtf8(lone.toUtf8())));
    EXPECT_FALSE(library.find(u"fehlt"_s));
    // For an unknown id find gives an empty optional, while value gives a default song with an
    // empty id.
    expectSame(library.value(u"fehlt"_s), PhoneLibraryTrack{});
    EXPECT_TRUE(PhoneLibrary().isEmpty());
    EXPECT_FALSE(PhoneLibrary().contains(u"x"_s));
}

TEST(PhoneLibrary, ALaterSongOfAnIdReplacesTheEarlierAmongMany)
{
    PhoneLibrary library;
    constexpr int count = 20000;
    for (int i = 0; i < count; ++i) {
        PhoneLibraryTrack t = track(QString::number(i));
        t.playCount = i;
        library.insert(t);
    }
    // Hits 0, 3, 6 up to 19998, which is 6667 of the 20000 ids. The new song has a title but no
    // play count.
    for (int i = 0; i < count; i += 3) {
        PhoneLibraryTrack t = track(QString::number(i));
        t.title = u"neu"_s;
        library.insert(t);
    }
    ASSERT_EQ(library.size(), count);
    // Checked beside size, because a replaced song must not leave its id in the keys a second
    // time.
    ASSERT_EQ(library.keys().size(), count);
    for (int i = 0; i < count; ++i) {
        const std::optional<PhoneLibraryTrack> got = library.find(QString::number(i));
        ASSERT_TRUE(got) << i;
        // For id 3 the earlier play count of 3 must be gone: a later song replaces the whole entry
        // and is not merged into it. Id 4 keeps its count and has no title.
        if (i % 3 == 0) {
            EXPECT_EQ(got->playCount, std::nullopt) << i;
            EXPECT_EQ(got->title, u"neu"_s) << i;
        } else {
            EXPECT_EQ(got->playCount, i) << i;
            EXPECT_EQ(got->title, std::nullopt) << i;
        }
    }
    EXPECT_FALSE(library.contains(QString::number(count)));
}

// A phone's library of many songs stays below its reply's text, the full members and the slim.
TEST(PhoneLibrary, TakesLessThanTheReplysText)
{
    for (const bool slim : {false, true}) {
        SCOPED_TRACE(slim ? "slim" : "full");
        QByteArray text("{\"ok\":true,\"tracks\":[");
        constexpr int songs = 5000;
        for (int i = 0; i < songs; ++i) {
            const QByteArray n = QByteArray::number(i);
            text += (i > 0 ? "," : "");
            // Four backslashes in this literal are two in the JSON text and one in the parsed id,
            // which is why the lookup below spells the same id with two.
            text += "{\"sourceId\":\"pc:C:\\\\Musik\\\\Band\\\\Titel " + n + ".mp3|5123456|2024-03-01T12:34:56.789Z\","
                + "\"playCount\":" + QByteArray::number(i % 40) + ",\"externalPlayCount\":" + QByteArray::number(i % 37);
            if (!slim)
                text += ",\"title\":\"Titel " + n + "\",\"artist\":\"Band\",\"album\":\"Album\",\"genre\":\"Rock\","
                    + "\"year\":\"1999\",\"composer\":null,\"bpm\":120,\"rating\":3";
            text += "}";
        }
        text += "]}";
        const PhoneLibrary library = PhoneApi::readPhoneLibraryTracksFromText(text);
        ASSERT_EQ(library.size(), songs);
        // The last song, 4999 % 40 = 39, shows that the parse reached the end of the text.
        EXPECT_EQ(library[u"pc:C:\\Musik\\Band\\Titel 4999.mp3|5123456|2024-03-01T12:34:56.789Z"_s].playCount, 4999 % 40);
        // Stricter than the test's name: the library has to stay below three quarters of the text,
        // for the slim reply too, where the ids make up most of each song.
        EXPECT_LT(library.heldBytes(), text.size() * 3 / 4);
    }
}

} // namespace
