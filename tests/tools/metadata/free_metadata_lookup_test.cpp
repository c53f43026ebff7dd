// The free metadata lookup against scripted local services: the search it sends, the
// candidate it picks, the cover and tempo it reads, and the replies it refuses.
#include "core/json/json_read.h"
#include "support/fake_web_service.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "tools/metadata/free_metadata_lookup.h"
#include "tools/metadata/metadata_services.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QJsonDocument>

#include <memory>

namespace {

using app::DesktopLibraryTrack;
using app::FreeMetadataLookup;
using app::FreeMetadataLookupResult;
using testing_support::FakeWebService;
using testing_support::runTask;
using Answer = FakeWebService::Answer;

// SetUp gives all three services the same base URL, so the path of a request is what tells a
// search, a cover listing and a tempo question apart.
const QString searchPath = QStringLiteral("/ws/2/recording");
const QString releasePath = QStringLiteral("/release/rel-1");
const QString audioDbPath = QStringLiteral("/api/v1/json/2/searchtrack.php");

// Text that does not parse, or whose root is not an object, gives an empty object here and no
// error. A typo in a test's JSON therefore shows up as a wrong score or order.
QJsonObject object(const QByteArray& json) { return QJsonDocument::fromJson(json).object(); }

// One recording with an artist, a release and a length.
QByteArray recordings(const QByteArray& title = "Lied", const QByteArray& artist = "Die Gruppe",
                      const QByteArray& release = R"({"id":"rel-1","title":"Album","date":"1999-05-01"})")
{
    // The arguments are pasted in without escaping: title and artist must be free of quotes and
    // backslashes, and release is a whole JSON object, not a name.
    return R"({"recordings":[{"title":")" + title + R"(","score":100,"length":200000,"artist-credit":[{"name":")"
        + artist + R"("}],"releases":[)" + release + "]}]}";
}

// An empty cover counts as missing, so by default the lookup goes on to ask for one. The default
// path matters when a title is blank or a placeholder: the search then uses the file name, here
// "Mein Lied".
DesktopLibraryTrack track(const QString& title, const QString& artist, const QString& cover = {},
                          const QString& path = QStringLiteral("/music/Mein_Lied.mp3"))
{
    return testing_support::makeFileTrack(path, [&](app::DesktopLibraryTrackFields& f) {
        f.title = title;
        f.artist = artist;
        f.coverPath = cover;
        // The score tests are built around this length. It is 500 ms from the 200000 in
        // recordings(), exactly 2500 ms from a candidate of 198000 and 9500 ms from one of 210000.
        f.durationMs = 200500;
    });
}

// Runs the real lookup over HTTP against a fake service on this machine. Time is the one thing
// replaced: the lookup reads its clock from now and reports its pauses to waits. A test scripts
// answers, calls run() or failure(), then inspects the recorded requests.
class FreeMetadataLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The time of the last search belongs to the class, not to one lookup, so it would carry
        // over from the test before. The clock starts again at 0 in each test, and the spacing
        // would be worked out from a stale time.
        FreeMetadataLookup::forgetLastSearch();
        app::setMetadataServicesOverride(
            app::MetadataServices{service.baseUrl(), service.baseUrl(), service.baseUrl(), QStringLiteral("2")});
        // Both callbacks capture the fixture. The clock is read anew on each call, so a test moves
        // time by assigning now. The wait only notes its length and returns at once, and it does
        // not advance now.
        lookup = std::make_unique<FreeMetadataLookup>([this] { return now; }, [this](qint64 ms) -> QCoro::Task<> {
            waits.append(ms);
            co_return;
        });
        // Long enough that a slow machine does not turn an ordinary reply into a timeout. The
        // tests about silence set a shorter one themselves.
        lookup->requestTimeout = std::chrono::milliseconds(20000);
    }
    void TearDown() override
    {
        // The override is replaced by an address nobody listens on and is not simply cleared, so a
        // request made after the test cannot reach a public service.
        const QString closed = testing_support::unusedLoopbackUrl();
        app::setMetadataServicesOverride(app::MetadataServices{closed, closed, closed, QStringLiteral("2")});
        FreeMetadataLookup::forgetLastSearch();
        // The redirect test installs a resolver that refers to its own local variables. Those are
        // gone by now, so the resolver must not stay installed.
        FreeMetadataLookup::setHostResolverOverride({});
    }

    // Drives the coroutine to its end, for at most 60 s. An empty result means the lookup found
    // nothing; a failure comes out as an exception, which failure() turns into text.
    std::optional<FreeMetadataLookupResult> run(const DesktopLibraryTrack& t)
    {
        return runTask(lookup->lookup(t), 60000);
    }
    // The error text of a lookup that must fail.
    QString failure(const DesktopLibraryTrack& t)
    {
        try {
            run(t);
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        // This does not end the test. The empty text returned next also fails the callers' checks,
        // so a lookup that wrongly succeeds is reported twice.
        ADD_FAILURE() << "the lookup did not fail";
        return {};
    }
    // Covers the whole test so far, not the current case. Callers that loop over cases take the
    // count before and after and compare the difference.
    QList<FakeWebService::Request> requestsTo(const QString& path) const
    {
        QList<FakeWebService::Request> list;
        for (const auto& request : service.requests())
            if (request.path == path)
                list.append(request);
        return list;
    }
    // Gives the first value under the key. A missing parameter and an empty one both come back as
    // an empty string.
    static QString query(const FakeWebService::Request& request, const QString& key)
    {
        for (const auto& [name, value] : request.query)
            if (name == key)
                return value;
        return {};
    }

    // Members are destroyed in reverse order, so lookup has to stay last: its callbacks use now
    // and waits, and its requests go to service.
    FakeWebService service;
    qint64 now = 0;
    QList<qint64> waits;
    std::unique_ptr<FreeMetadataLookup> lookup;
};

TEST_F(FreeMetadataLookupTest, SearchesTheTitleAndArtistAsTheServiceReadsThem)
{
    // An empty list ends each lookup right after the search, which is why every case expects one
    // request or none.
    service.setAnswer(searchPath, Answer::json(R"({"recordings":[]})"));
    struct Case {
        const char* name;
        QString title;
        QString path;
        QString artist;
        QString query; // empty: no request at all
    };
    const Case cases[] = {
        {"file name for a placeholder title", "Unbekannter Titel", "/m/Mein_Lied.mp3", "Band",
         R"q(recording:"Mein Lied" AND artist:"Band")q"},
        {"first variant only", "Song (Remastered 2011)", "/m/a.mp3", "Band",
         R"q(recording:"Song (Remastered 2011)" AND artist:"Band")q"},
        {"quotes and backslashes escaped", R"(Say "Hi" \o/)", "/m/a.mp3", "Band",
         R"q(recording:"Say \"Hi\" \\o/" AND artist:"Band")q"},
        {"a trailing backslash", R"(AC\DC\)", "/m/a.mp3", " Band ", R"q(recording:"AC\\DC\\" AND artist:"Band")q"},
        {"a plus stays a plus", "1+1 & 2", "/m/a.mp3", "", R"q(recording:"1+1 & 2")q"},
        {"no artist part for a placeholder artist", "Song", "/m/a.mp3", "Unbekannter Interpret",
         R"q(recording:"Song")q"},
        {"placeholder title and file name", "", "/m/Unbekannt_1.mp3", "Band", ""},
        {"blank title and file name", " ", "/m/_.mp3", "Band", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service keeps every request of the test, so the cases are separated by position:
        // what lies behind this count belongs to the current one.
        const qsizetype before = service.requests().size();
        EXPECT_FALSE(run(track(c.title, c.artist, {}, c.path)));
        const auto requests = service.requests().mid(before);
        if (c.query.isEmpty()) {
            EXPECT_TRUE(requests.isEmpty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1); // no candidate: nothing else is asked
        EXPECT_EQ(requests[0].path, searchPath);
        // This compares the decoded value, so a plus sent unencoded would arrive as a space and
        // fail the "1+1 & 2" case.
        EXPECT_EQ(query(requests[0], "query"), c.query);
        EXPECT_EQ(query(requests[0], "fmt"), "json");
        EXPECT_EQ(query(requests[0], "limit"), "8");
        EXPECT_EQ(requests[0].headers.value("user-agent"), "ZorviksMusicPlayer/1.5 (Windows)");
    }
}

TEST_F(FreeMetadataLookupTest, TitleVariantsDropBracketsAndEditions)
{
    struct Case {
        QString title;
        QStringList variants;
    };
    // The full title comes first, then each shorter form. "Song - REMASTER 2009 (Deluxe)" loses
    // its bracket first and its edition second, giving three entries. An edition word counts only
    // behind a dash, plain or long, so the first "Live" of "Live – Live" stays. "(Intro)" is all
    // bracket; dropping it would leave nothing, so the title stands alone.
    const Case cases[] = {
        {"Song (Remastered 2011)", {"Song (Remastered 2011)", "Song"}},
        {"Song - Radio Edit", {"Song - Radio Edit", "Song"}},
        {"Live – Live", {"Live – Live", "Live"}},
        {"Song - REMASTER 2009 (Deluxe)", {"Song - REMASTER 2009 (Deluxe)", "Song - REMASTER 2009", "Song"}},
        {"Song", {"Song"}},
        {"(Intro)", {"(Intro)"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FreeMetadataLookup::titleVariants(c.title), c.variants) << c.title.toStdString();
}

TEST_F(FreeMetadataLookupTest, ScoresTitleArtistLengthAndTheServicesOwnScore)
{
    // The variants are "Song (Live)" and "Song", and the length is 200500. A candidate may match
    // either variant.
    const DesktopLibraryTrack t = track("Song (Live)", "Band");
    const QStringList variants = FreeMetadataLookup::titleVariants(t.title());
    struct Case {
        const char* name;
        QByteArray candidate;
        double score;
    };
    // The sums are written as title, artist, length and service score. In the first row "song"
    // equals the second variant regardless of case (145), the artist is equal (110), the length is
    // just 2500 ms off (35) and 90 gives 0.9. A text that only contains the other earns 45 for a
    // title and 30 for an artist. An empty text is contained in every text, so the third row still
    // gets 45 + 30, and the last row gets 30 for an artist that could not be read. Null counts as
    // absent, not as an error.
    const Case cases[] = {
        {"all exact, length within 2.5 s", R"({"title":"song","artist-credit":[{"name":"BAND"}],"length":198000,"score":90})",
         145 + 110 + 35 + 0.9},
        {"contained title, length within 10 s", R"({"title":"Song (Live) [Mono]","artist-credit":[{"name":"The Band"}],"length":210000})",
         45 + 30 + 12},
        {"empty title and artist, far length", R"({"title":"","artist-credit":[],"length":100000})", 45 + 30},
        {"other title, credit not an object, nulls", R"({"title":"Other","artist-credit":["Band"],"length":null,"score":null})",
         30},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(FreeMetadataLookup::score(object(c.candidate), variants, t), c.score) << c.name;

    // The best first; equal scores keep the service's order; non-objects are no candidates.
    const QJsonObject reply = object(R"({"recordings":[{"title":"x","id":"a"},"y",{"title":"Song","id":"b"},)"
                                     R"({"title":"x","id":"c"},{"title":"Song","id":"d"}]})");
    QStringList order;
    for (const QJsonObject& candidate : FreeMetadataLookup::rankedCandidates(reply, variants, t))
        order << candidate.value("id").toString();
    // "b" and "d" equal the variant "Song" and lead; the two titled "x" follow. Within each pair
    // the order of the reply is kept, so the sort has to be stable. The text "y" has dropped out.
    EXPECT_EQ(order, QStringList({"b", "d", "a", "c"}));
}

TEST_F(FreeMetadataLookupTest, ReadsTheYearAndTheTempo)
{
    EXPECT_EQ(FreeMetadataLookup::yearOf("1999-05-01"), "1999");
    EXPECT_EQ(FreeMetadataLookup::yearOf("2004"), "2004");
    // No year is an empty optional, not an empty string, so it cannot be taken for a value that
    // was found.
    EXPECT_EQ(FreeMetadataLookup::yearOf(""), std::nullopt);
    EXPECT_EQ(FreeMetadataLookup::yearOf("abc-01"), std::nullopt);
    // The tempo may arrive as text or as a number, and text may use a decimal comma.
    EXPECT_EQ(FreeMetadataLookup::tempoOf(QJsonValue("120,5")), 120.5);
    EXPECT_EQ(FreeMetadataLookup::tempoOf(QJsonValue(98)), 98.0);
    EXPECT_EQ(FreeMetadataLookup::tempoOf(QJsonValue("x")), std::nullopt);
    // A default-constructed QJsonValue is JSON null, the same as a field sent as null.
    EXPECT_EQ(FreeMetadataLookup::tempoOf(QJsonValue()), std::nullopt);
}

TEST_F(FreeMetadataLookupTest, TakesTheBestCandidateItsCoverAndItsGenre)
{
    // "Anders" comes first and has the service's top score of 100, yet it must lose. That score
    // adds at most a point or so, while a title equal to the one searched, here taken from the
    // file name, adds 145.
    service.setAnswer(searchPath,
                      Answer::json(R"({"recordings":[{"title":"Anders","score":100},)"
                                   R"({"title":"Mein Lied","length":200000,"artist-credit":[{"name":"Band"}],)"
                                   R"("releases":[{"id":"rel-1","title":"Album","date":"1999-05-01"}]}]})"));
    // The wanted picture is second in the list, so taking the first entry would give the back
    // cover. It offers three addresses, and the 500 thumbnail is preferred to the large one and
    // the full image.
    service.setAnswer(releasePath,
                      Answer::json(R"({"images":[{"front":false,"image":"http://img/back"},)"
                                   R"({"front":true,"image":"http://img/front","thumbnails":{"500":"http://img/500","large":"http://img/l"}}]})"));
    service.setAnswer(audioDbPath, Answer::json(R"({"track":[{"strGenre":" Pop ","intTempo":"120,5"}]})"));

    const auto result = run(track("Unbekannter Titel", "Band"));
    ASSERT_TRUE(result);
    // The two results are compared as a whole, so a value the lookup fills in by mistake fails the
    // test as well.
    FreeMetadataLookupResult expected;
    expected.title = "Mein Lied";
    expected.artist = "Band";
    expected.album = "Album";
    expected.year = "1999";
    expected.genre = "Pop";
    expected.bpm = 120.5;
    expected.coverUrl = "http://img/500";
    EXPECT_EQ(*result, expected);

    const auto audioDb = requestsTo(audioDbPath);
    ASSERT_EQ(audioDb.size(), 1);
    EXPECT_EQ(query(audioDb[0], "s"), "Band");
    // The tempo question uses the candidate's title. The track's own is a placeholder and would
    // find nothing.
    EXPECT_EQ(query(audioDb[0], "t"), "Mein Lied");
    // The application's user agent goes out with the search and the cover listing, but not with
    // the tempo question.
    EXPECT_NE(audioDb[0].headers.value("user-agent"), "ZorviksMusicPlayer/1.5 (Windows)");
    const auto covers = requestsTo(releasePath);
    ASSERT_EQ(covers.size(), 1);
    EXPECT_EQ(covers[0].headers.value("user-agent"), "ZorviksMusicPlayer/1.5 (Windows)");
}

TEST_F(FreeMetadataLookupTest, ChoosesTheCoverAddress)
{
    struct Case {
        const char* name;
        QString coverPath;
        Answer answer;
        std::optional<QString> cover;
        // Counts requests to the release path only; one that a redirect leads to /listing is not
        // included.
        int requests;
    };
    // The image marked as front is used, otherwise the first entry. That choice is final: if the
    // first entry is not an object there is no cover, even though a usable image follows. Within
    // the image the order is 500, large, then the image itself. The loop costs six requests, the
    // first one and the five redirects that are followed.
    const Case cases[] = {
        {"cover path set: never asked", "/covers/a.jpg", Answer::json(R"({"images":[{"image":"http://x"}]})"),
         std::nullopt, 0},
        {"no front: the first image", "", Answer::json(R"({"images":[{"image":"http://first"},{"image":"http://2"}]})"),
         "http://first", 1},
        {"first entry not an object", "", Answer::json(R"({"images":["x",{"front":false,"image":"http://2"}]})"),
         std::nullopt, 1},
        {"no 500: large", "", Answer::json(R"({"images":[{"front":true,"image":"http://i","thumbnails":{"large":"http://l"}}]})"),
         "http://l", 1},
        {"thumbnails not an object: image", "", Answer::json(R"({"images":[{"image":"http://i","thumbnails":[]}]})"),
         "http://i", 1},
        {"404", "", Answer::json("{}", 404), std::nullopt, 1},
        {"a redirect to the listing", "",
         Answer::redirect("/listing"), "http://listed", 1},
        {"a redirect loop", "", Answer::redirect("/release/rel-1"), std::nullopt, 6},
        {"a redirect to ftp", "", Answer::redirect("ftp://127.0.0.1/x"), std::nullopt, 1},
        // A reply may name any file or host: only web pictures outside the user's network.
        {"a local file", "", Answer::json(R"({"images":[{"image":"file:///etc/passwd"}]})"), std::nullopt, 1},
        {"a bare path", "", Answer::json(R"({"images":[{"image":"/home/u/.ssh/id_rsa"}]})"), std::nullopt, 1},
        {"a LAN address", "", Answer::json(R"({"images":[{"image":"http://192.168.1.20/router.jpg"}]})"), std::nullopt, 1},
        {"another loopback address", "", Answer::json(R"({"images":[{"image":"http://127.0.0.2:631/"}]})"), std::nullopt, 1},
        {"a link-local address", "", Answer::json(R"({"images":[{"image":"http://[fe80::1]/x.jpg"}]})"), std::nullopt, 1},
        {"localhost", "", Answer::json(R"({"images":[{"image":"https://localhost/x.jpg"}]})"), std::nullopt, 1},
    };
    service.setAnswer(searchPath, Answer::json(recordings()));
    service.setAnswer("/listing", Answer::json(R"({"images":[{"image":"http://listed"}]})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.setAnswer(releasePath, c.answer);
        const qsizetype before = requestsTo(releasePath).size();
        // "Unbekannt" is a placeholder artist. That keeps the tempo service out of this test,
        // although the candidate does name an artist.
        const auto result = run(track("Lied", "Unbekannt", c.coverPath));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->coverUrl, c.cover);
        EXPECT_EQ(requestsTo(releasePath).size() - before, c.requests);
        EXPECT_EQ(result->album, "Album"); // the cover's fate leaves the rest alone
    }
    EXPECT_TRUE(requestsTo(audioDbPath).isEmpty()); // the artist counts as missing
}

TEST_F(FreeMetadataLookupTest, RepliesWithoutDataGiveNoneAndMalformedOnesFail)
{
    struct Case {
        const char* name;
        // The one service whose good default answer is replaced by this case's answer.
        QString path;
        Answer answer;
        QString error; // empty: no failure; a prefix of the error text otherwise
        // Read only for cases that neither name an error nor are called "dropped" or "garbage";
        // for those the failure is the whole check.
        bool result = true;
        // Only the cases about a silent server wait briefly; the others must not race the clock.
        std::chrono::milliseconds timeout{20000};
    };
    constexpr std::chrono::milliseconds brief(300);
    // The head promises 100000 bytes and the body is far shorter, so the client keeps waiting for
    // the rest. This is a different timeout message from the one for a server that sends nothing
    // at all.
    Answer stalled = Answer::json(recordings());
    stalled.declaredLength = 100000;
    Answer html = Answer::json("<html>busy</html>", 503);
    html.contentType = "text/html";
    Answer garbage = Answer::of(Answer::Mode::garbage);
    // The cases draw three lines. An error status or a reply that is not an object means nothing
    // was found: for the search there is no result, for the tempo just no genre and bpm. Null
    // counts as an absent field. Text that cannot be parsed, a field of the wrong type, a timeout
    // or an oversized body makes the whole lookup fail, even when it comes from the tempo service.
    const Case cases[] = {
        {"search 503", searchPath, html, "", false},
        {"search 404", searchPath, Answer::json("{}", 404), "", false},
        {"search HTML with 200", searchPath, Answer::json("<html>"), "Ungültiges JSON an Position", false},
        {"search a JSON list", searchPath, Answer::json(R"([{"title":"x"}])"), "", false},
        {"search invalid UTF-8", searchPath, Answer::json("{\"recordings\":[{\"title\":\"\xff\"}]}"),
         "Die Antwort ist kein gültiges UTF-8.", false},
        {"recordings a text", searchPath, Answer::json(R"({"recordings":"x"})"), "recordings: ", false},
        {"length a text", searchPath, Answer::json(R"({"recordings":[{"title":"x","length":"200"}]})"), "length: ",
         false},
        {"releases null", searchPath,
         Answer::json(R"({"recordings":[{"title":"Lied","artist-credit":[{"name":"A"}],"releases":null}]})"), ""},
        {"track null", audioDbPath, Answer::json(R"({"track":null})"), ""},
        {"track a text", audioDbPath, Answer::json(R"({"track":"none"})"), "track: ", false},
        {"audio db 500", audioDbPath, Answer::json("{}", 500), ""},
        {"never answers", searchPath, Answer::of(Answer::Mode::silent), "Zeitüberschreitung: keine Antwort", false,
         brief},
        {"a head, then a stalled body", searchPath, stalled, "Zeitüberschreitung: die Antwort vom Server stockt",
         false, brief},
        {"an endless body", searchPath, Answer::of(Answer::Mode::endless), "Antwort zu groß", false},
        {"dropped", audioDbPath, Answer::of(Answer::Mode::drop), "", false},
        {"garbage", audioDbPath, garbage, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, because the brief timeout of one would otherwise stay on for those
        // after it.
        lookup->requestTimeout = c.timeout;
        service.setAnswer(searchPath, Answer::json(recordings()));
        service.setAnswer(releasePath, Answer::json(R"({"images":[{"image":"http://i"}]})"));
        service.setAnswer(audioDbPath, Answer::json(R"({"track":[{"strGenre":"Pop","intTempo":"99"}]})"));
        // Must come after the three defaults, which also undo the previous case: the last answer
        // set for a path is the one served.
        service.setAnswer(c.path, c.answer);
        const DesktopLibraryTrack t = track("Lied", "Band");
        // One side is made a std::string because comparing two char pointers would compare
        // addresses, not text. These two cases accept any message, since it comes from the network
        // layer.
        if (c.name == std::string("dropped") || c.name == std::string("garbage")) {
            EXPECT_FALSE(failure(t).isEmpty()); // a transport error
            continue;
        }
        if (!c.error.isEmpty()) {
            // Only the start is compared, as some messages go on with details such as the position
            // in the JSON.
            EXPECT_THAT(failure(t).toStdString(), ::testing::StartsWith(c.error.toStdString()));
            continue;
        }
        const auto result = run(t);
        EXPECT_EQ(result.has_value(), c.result);
        if (!result)
            continue;
        // What MusicBrainz said stays, whatever the other services answered.
        EXPECT_EQ(result->title, "Lied");
        if (c.path == audioDbPath) {
            EXPECT_EQ(result->genre, std::nullopt);
            EXPECT_EQ(result->bpm, std::nullopt);
            EXPECT_EQ(result->album, "Album");
        } else {
            // Only "releases null" gets here. Without a release there is no album and no id to ask
            // a cover for, while the artist and title are enough for the tempo service.
            EXPECT_EQ(result->album, std::nullopt);
            EXPECT_EQ(result->coverUrl, std::nullopt);
            EXPECT_EQ(result->genre, "Pop");
        }
    }
}

TEST_F(FreeMetadataLookupTest, KeepsSearchesApartOnTheGivenClock)
{
    service.setAnswer(searchPath, Answer::json(R"({"recordings":[]})"));
    const DesktopLibraryTrack t = track("Lied", "Unbekannt");
    struct Step {
        qint64 at;
        // Every wait up to and including this step, since the list is not emptied in between.
        // Searches keep 1100 ms apart: at 300 the remainder is 1100 - 300 = 800, at 2300 nothing
        // is added, and 1099 ms later 1 ms remains.
        QList<qint64> waits;
    };
    // First search at 0; 300 ms later it waits 800; 2000 ms after that one, not at all.
    const Step steps[] = {{0, {}}, {300, {800}}, {2300, {800}}, {2300 + 1099, {800, 1}}};
    for (const Step& step : steps) {
        // Time moves only here. The recorded wait does not advance it, so the next gap is counted
        // from the step's own time.
        now = step.at;
        run(t);
        EXPECT_EQ(waits, step.waits) << step.at;
    }
    // A cover and a tempo are not spaced: one search, one wait at most.
    EXPECT_EQ(requestsTo(searchPath).size(), 4);
}

} // namespace

namespace {

// The address rule, without connecting anywhere: the user's own network is never a cover's.
TEST(CoverAddressRule, RefusesLoopbackPrivateAndLinkLocalAddresses)
{
    const struct {
        const char* address;
        bool ok;
    } cases[] = {
        {"10.1.2.3", false},       {"172.16.0.1", false},     {"172.31.255.254", false}, {"172.32.0.1", true},
        {"192.168.1.20", false},   {"169.254.10.1", false},   {"127.0.0.2", false},      {"::1", false},
        {"fe80::1", false},        {"fd00::5", false},        {"::ffff:192.168.0.9", false},
        {"0.0.0.0", false},        {"93.184.216.34", true},   {"2606:2800:220:1::1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(FreeMetadataLookup::acceptableCoverIp(QHostAddress(QString::fromLatin1(c.address))), c.ok);
    }
    // This check takes a whole address, so it also covers the scheme and a host written as a
    // literal, with brackets for IPv6. No name needs resolving here.
    EXPECT_FALSE(FreeMetadataLookup::acceptableCoverAddress(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(FreeMetadataLookup::acceptableCoverAddress(QStringLiteral("http://[::1]/c.jpg")));
    EXPECT_FALSE(FreeMetadataLookup::acceptableCoverAddress(QStringLiteral("http://192.168.178.1/c.jpg")));
}

} // namespace

namespace {

// Every step of a cover's redirect chain, and every address a host name of it stands for,
// is held to the first address's rule; only the cover service's own host (here the local
// test service) is fetched.
TEST_F(FreeMetadataLookupTest, EveryAddressOfACoversRedirectChainIsChecked)
{
    const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(64, 'j');
    // Answer::json serves only to build an ordinary reply around the bytes; the content type is
    // then set to that of a picture.
    Answer picture = Answer::json(jpeg);
    picture.contentType = "image/jpeg";
    service.setAnswer(QStringLiteral("/img/ziel.jpg"), picture);
    QStringList asked;
    // What each host name resolves to. mixed.example has a public address first and a private one
    // second, so looking at the first alone would let it through. A name without addresses is
    // refused too.
    QHash<QString, QList<QHostAddress>> names = {
        {QStringLiteral("lan.example"), {QHostAddress(QStringLiteral("10.0.0.7"))}},
        {QStringLiteral("mixed.example"),
         {QHostAddress(QStringLiteral("93.184.216.34")), QHostAddress(QStringLiteral("192.168.0.3"))}},
        {QStringLiteral("link.example"), {QHostAddress(QStringLiteral("169.254.1.1"))}},
        {QStringLiteral("loop6.example"), {QHostAddress(QStringLiteral("::1"))}},
        {QStringLiteral("none.example"), {}},
    };
    // Replaces name resolution, so no DNS query leaves the machine, and notes every name in the
    // order asked. The lambda refers to locals of this test; TearDown removes it.
    FreeMetadataLookup::setHostResolverOverride([&](const QString& host) {
        asked.append(host);
        return names.value(host);
    });
    const QString port = QString::number(QUrl(service.baseUrl()).port());
    struct Case {
        const char* name;
        QByteArray location; // the first address's redirect; empty: the picture itself
        bool stored;
    };
    const Case cases[] = {
        {"no redirect", "", true},
        {"on the service's own host", "/img/ziel.jpg", true},
        {"to another loopback address", "http://127.0.0.2:" + port.toLatin1() + "/img/ziel.jpg", false},
        {"to a file", "file:///etc/passwd", false},
        {"to a private address", "http://192.168.1.1/c.jpg", false},
        {"to a name in the user's network", "http://lan.example/c.jpg", false},
        {"to a name with one private address", "http://mixed.example/c.jpg", false},
        {"to a link-local name", "http://link.example/c.jpg", false},
        {"to a loopback name", "http://loop6.example/c.jpg", false},
        {"to a name without addresses", "http://none.example/c.jpg", false},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round gets its own start path and its own track path, so a cover stored by one case
        // cannot pass for the result of another.
        const QString first = QStringLiteral("/img/start%1.jpg").arg(++round);
        service.setAnswer(first, c.location.isEmpty() ? picture : Answer::redirect(c.location));
        const std::optional<QString> stored = runTask(
            lookup->downloadCover(service.url(first), QStringLiteral("/music/lied%1.mp3").arg(round)), 60000);
        // The optional holds the path of the stored picture. It is empty when any step of the
        // chain was refused.
        EXPECT_EQ(stored.has_value(), c.stored);
        if (stored) {
            QFile file(*stored);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), jpeg);
        }
    }
    // Each name is asked for exactly once, in case order. Address literals, the file address and
    // the service's own host never reach the resolver.
    EXPECT_EQ(asked, QStringList({QStringLiteral("lan.example"), QStringLiteral("mixed.example"),
                                  QStringLiteral("link.example"), QStringLiteral("loop6.example"),
                                  QStringLiteral("none.example")}));
    // A first address that is a name is resolved and checked as well.
    EXPECT_FALSE(runTask(lookup->downloadCover(QStringLiteral("http://lan.example/c.jpg"), QStringLiteral("/music/x.mp3")),
                         60000));

    // At most five redirects, all on the service.
    for (int i = 0; i < 6; ++i)
        service.setAnswer(QStringLiteral("/kette/%1").arg(i), Answer::redirect("/kette/" + QByteArray::number(i + 1)));
    service.setAnswer(QStringLiteral("/kette/6"), picture);
    // From /kette/0 it takes six redirects to reach the picture at /kette/6, one more than
    // allowed. From /kette/1 it takes five, which is just within the limit.
    EXPECT_FALSE(runTask(lookup->downloadCover(service.url(QStringLiteral("/kette/0")), QStringLiteral("/music/k.mp3")), 60000));
    EXPECT_TRUE(runTask(lookup->downloadCover(service.url(QStringLiteral("/kette/1")), QStringLiteral("/music/k.mp3")), 60000));
}

} // namespace
