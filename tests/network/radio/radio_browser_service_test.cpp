/*
 * Runs the station search against scripted mirrors on the local machine and checks the query it
 * sends, how it reads the answer and when it moves on to another mirror. A test sets the answers
 * first, lets one search run to its end, then compares the stations or the error text with the
 * requests the mirrors counted. Mirrors are asked in the order of their index, so a count of zero
 * on a later one shows that the search had already stopped. The last two tests set the
 * process-wide mirror list themselves instead of using fake servers.
 */
#include "network/radio/radio_browser_service.h"

#include "radio_directory_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using app::RadioBrowserService;
using app::RadioBrowserStation;
using radio_testing::directoryStation;
using radio_testing::FakeMirrors;
using radio_testing::listAnswer;
using testing_support::FakeWebService;
using testing_support::runTask;
using Answer = testing_support::FakeWebService::Answer;
using Mode = testing_support::FakeWebService::Answer::Mode;

namespace {

constexpr int kTimeoutMs = 20000;

// The search with short time-outs, so a silent mirror fails within the test's wait.
QList<RadioBrowserStation> search(const QString& country, const QString& name = {}, const QString& tag = {})
{
    // The service is a local object, so the search is run to its end here and its result handed
    // back, rather than the running task.
    RadioBrowserService service;
    // Three mirrors that each use up both limits take 3 × (2 s + 2 s) = 12 s, which stays below
    // the 20 s of kTimeoutMs.
    service.connectTimeout = std::chrono::milliseconds(2000);
    service.headTimeout = std::chrono::milliseconds(2000);
    return runTask(service.search(country, name, tag), kTimeoutMs);
}

// The failure text the radio page shows, or "ok".
QString outcome(const QString& country = QStringLiteral("DE"))
{
    // An empty list also gives "ok": this helper tells failure from success, not how many stations
    // were found.
    try {
        search(country);
        return QStringLiteral("ok");
    } catch (...) {
        return app::describeError(std::current_exception());
    }
}

// Order and duplicates are kept, so comparing the result with a list also checks the order and
// that no id came twice.
QStringList idsOf(const QList<RadioBrowserStation>& stations)
{
    QStringList ids;
    for (const RadioBrowserStation& station : stations)
        ids.append(station.stationuuid);
    return ids;
}

} // namespace

TEST(RadioBrowserService, AsksInTheDirectorysOrderWithItsUserAgent)
{
    FakeMirrors mirrors;
    mirrors.answer(0, listAnswer({directoryStation(QStringLiteral("a"), QStringLiteral("Rock FM"))}));
    const QList<RadioBrowserStation> found = search(QStringLiteral("AT"), QStringLiteral("Rock FM & Co+"), QString());
    ASSERT_EQ(mirrors.requests(0), 1);
    const FakeWebService::Request& request = mirrors[0].requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, radio_testing::kSearchPath);
    // Compared as ordered pairs, so a parameter in another place fails as well. The name must
    // arrive in one piece: an unescaped & would start a new parameter, and an unescaped + could be
    // read as a space. The empty tag is not sent.
    const QList<std::pair<QString, QString>> expected = {
        {"countrycode", "AT"}, {"hidebroken", "true"}, {"order", "clickcount"},
        {"reverse", "true"},   {"limit", "150"},       {"name", "Rock FM & Co+"},
    };
    EXPECT_EQ(request.query, expected);
    EXPECT_EQ(request.headers.value("user-agent"), "Zorvik's Music Player/1.5");
    EXPECT_EQ(idsOf(found), QStringList{QStringLiteral("a")});
    // A good answer ends the search, so the second mirror is never asked.
    EXPECT_EQ(mirrors.requests(1), 0);

    search(QStringLiteral("DE"), QString(), QStringLiteral("jazz"));
    // The tag now takes the place of the name: five fixed parameters and one search term again
    // make 6, so the empty name was left out.
    EXPECT_EQ(mirrors[0].requests().last().query.last(), (std::pair<QString, QString>{"tag", "jazz"}));
    EXPECT_EQ(mirrors[0].requests().last().query.size(), 6);
}

TEST(RadioBrowserService, ReadsEveryElementOnItsOwn)
{
    // Covers both fallbacks: the id comes from changeuuid, trimmed from " c1 " to "c1", and an
    // empty url_resolved gives way to url. The third object has an id but no address and is
    // dropped.
    QJsonObject changeOnly{{"changeuuid", " c1 "}, {"url", "http://x/c1"}};
    QJsonObject urlOnly{{"stationuuid", "u1"}, {"url_resolved", ""}, {"url", "http://x/u1"}};
    QJsonObject neither{{"stationuuid", "n1"}, {"url", ""}};
    QJsonObject first = directoryStation(QStringLiteral("d1"), QStringLiteral("Erster"));
    QJsonObject second = directoryStation(QStringLiteral("d1"), QStringLiteral("Zweiter"));
    // Of these ten elements three remain: c1, u1 and d1. Values that are not objects are skipped
    // without spoiling the rest of the list, and of the two stations with the id d1 the first one
    // wins.
    const QJsonArray list{changeOnly, 5, QJsonValue(), QJsonObject{{"name", "x"}}, urlOnly, neither, first, "text",
                          second, QJsonArray{}};

    FakeMirrors mirrors;
    mirrors.answer(0, listAnswer(list));
    const QList<RadioBrowserStation> found = search(QStringLiteral("DE"));
    EXPECT_EQ(idsOf(found), (QStringList{QStringLiteral("c1"), QStringLiteral("u1"), QStringLiteral("d1")}));
    ASSERT_EQ(found.size(), 3);
    EXPECT_EQ(found[1].streamUrl(), QStringLiteral("http://x/u1"));
    EXPECT_EQ(found[2].name, QStringLiteral("Erster"));
}

TEST(RadioBrowserService, KeepsNoMoreStationsThanItAskedFor)
{
    QJsonArray list;
    for (int i = 0; i < 400; ++i)
        list.append(directoryStation(QStringLiteral("s%1").arg(i), QStringLiteral("Sender %1").arg(i)));
    // Reads the bytes directly, without a server. The limit cuts at the end: of s0 to s399 the
    // first 150 stay, up to s149.
    const QList<RadioBrowserStation> found = app::RadioBrowserService::readStations(radio_testing::bytesOf(list));
    ASSERT_EQ(found.size(), app::RadioBrowserService::kLimit);
    EXPECT_EQ(found.first().stationuuid, QStringLiteral("s0"));
    EXPECT_EQ(found.last().stationuuid, QStringLiteral("s149"));
}

// One row of the table below. Both arrays go by mirror index, and the expected text is "ok:" with
// the number of stations, or the error text.
struct MirrorCase {
    const char* name;
    std::array<Answer, 3> answers;
    QString expected;
    std::array<int, 3> requests;
};

TEST(RadioBrowserService, TriesTheNextMirrorOnEveryFault)
{
    const QByteArray oneStation = radio_testing::bytesOf({directoryStation(QStringLiteral("s"), QStringLiteral("S"))});
    const Answer empty{200, "[]"};
    const Answer good{200, oneStation};
    const Answer unavailable{503, "busy"};
    // An empty list is a valid answer, not a fault: after the 503 the second mirror's "[]" ends
    // the search with "ok:0" and the third is not asked. When all three fail, the error of the
    // last one is reported, so 503, an object and 500 give the text for HTTP 500.
    const std::vector<MirrorCase> cases = {
        {"503 then an empty list", {unavailable, empty, good}, "ok:0", {1, 1, 0}},
        {"a mirror that never answers", {Answer{200, {}, "application/json", Mode::silent}, good, good}, "ok:1", {1, 1, 0}},
        {"undecodable text", {Answer{200, "[\"\xff\xfe\"]"}, good, good}, "ok:1", {1, 1, 0}},
        {"bad JSON", {Answer{200, "[{"}, good, good}, "ok:1", {1, 1, 0}},
        {"an object", {Answer{200, "{\"a\":1}"}, good, good}, "ok:1", {1, 1, 0}},
        {"a declared answer over the cap",
         {Answer{200, "[", "application/json", Mode::reply, RadioBrowserService::kMaxAnswerBytes + 1}, good, good},
         "ok:1",
         {1, 1, 0}},
        {"an endless answer", {Answer{200, {}, "application/json", Mode::endless}, good, good}, "ok:1", {1, 1, 0}},
        {"all three failing",
         {unavailable, Answer{200, "{}"}, Answer{500, "oops"}},
         "Exception: Radio Browser antwortet mit HTTP 500",
         {1, 1, 1}},
        {"the last one an object",
         {unavailable, unavailable, Answer{200, "{}"}},
         "Exception: Ungültige Senderantwort",
         {1, 1, 1}},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New mirrors for each case, so the request counts start at zero.
        FakeMirrors mirrors;
        for (int i = 0; i < 3; ++i)
            mirrors.answer(i, c.answers[size_t(i)]);
        QString result;
        try {
            result = QStringLiteral("ok:") + QString::number(search(QStringLiteral("DE")).size());
        } catch (...) {
            result = app::describeError(std::current_exception());
        }
        EXPECT_EQ(result, c.expected);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(mirrors.requests(i), c.requests[size_t(i)]) << "mirror " << i;
    }
}

TEST(RadioBrowserService, FailsWithThePlatformsTextForUnreachableMirrors)
{
    // Nothing listens at these addresses, so the connection itself fails. The wording then belongs
    // to the platform, and the test can only check that there is a text without the "Exception: "
    // prefix of the service's own errors.
    app::setRadioBrowserMirrorsOverride(QStringList{testing_support::unusedLoopbackUrl(),
                                                    testing_support::unusedLoopbackUrl()});
    const QString text = outcome();
    // The override outlives the test, so it is reset before the checks. This line is reached after
    // a failed search too, because outcome() turns the exception into text.
    app::setRadioBrowserMirrorsOverride(QStringList());
    EXPECT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.startsWith(QStringLiteral("Exception: "))) << text.toStdString();
    EXPECT_NE(text, QStringLiteral("ok"));
}

TEST(RadioBrowserService, WithoutMirrorsNoServerIsReachable)
{
    // An empty override means that there is no mirror to ask, which has an error text of its own.
    app::setRadioBrowserMirrorsOverride(QStringList());
    EXPECT_EQ(outcome(), QStringLiteral("Exception: Kein Radio-Browser-Server erreichbar"));
}
