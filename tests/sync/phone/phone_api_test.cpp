// The phone client's address, headers, frame, reply reading and failure classes.
#include "core/http/http_error.h"
#include "core/json/json_read.h"
#include "shell/sync_page_state.h"
#include "support/test_support.h"
#include "sync/phone/phone_api.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <map>

using namespace app;
using namespace testing_support;

namespace {

// Checks the phone client by calling it directly: building addresses, choosing request headers,
// framing, reading track lists and sorting failures. The static functions get literal input. The
// header tests instead set profiles, address text and device id on a page state, which the client
// reads on each call. Order matters there: the address or device id selects a profile, a recorded
// health reply then proves which device answers at that address, and only after that may the trust
// pair be sent. The last test holds the reader that works on raw text against the one that works
// on Qt's document.
TEST(PhoneApiAddress, BaseUriFromTheField)
{
    const struct {
        const char* text;
        std::optional<QString> base;
    } cases[] = {
        {"192.168.0.5:48242", QString("http://192.168.0.5:48242")},
        {" http://x ", QString("http://x")},
        {"https://phone.local:9000/", QString("https://phone.local:9000/")},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"http://", std::nullopt},
        {"https://", std::nullopt},
        {"http://[::1", std::nullopt},
        {"http://a b", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto base = PhoneApi::baseUriFrom(c.text);
        // Both sides are optionals, so a refused text can't pass as an empty string and one
        // comparison covers both outcomes.
        EXPECT_EQ(base ? std::optional(base->toString()) : std::nullopt, c.base);
    }
    // The base has a path of its own, which the route must replace and not extend. The client id
    // holds an ampersand and a blank to test the query encoding.
    const QUrl route = PhoneApi::routeUri(QUrl("http://10.0.0.2:48242/old?x=1"), "/sync/trust/status",
                                          QUrlQuery({{"clientId", "a&b c"}}));
    EXPECT_EQ(route.scheme(), "http");
    EXPECT_EQ(route.host(), "10.0.0.2");
    EXPECT_EQ(route.port(), 48242);
    EXPECT_EQ(route.path(), "/sync/trust/status");
    // A raw ampersand would end the value at "a". The full text comes back only if it was
    // percent-encoded when the route was built.
    EXPECT_EQ(QUrlQuery(route).queryItemValue("clientId", QUrl::FullyDecoded), "a&b c");
}

// Fields not set here keep the defaults of SyncProfileFields, so the tests can't tell anything
// about them.
SyncProfile profile(const QString& id, const QString& device, const QString& address, const QString& client,
                    const QString& token, bool active = true)
{
    SyncProfileFields f;
    f.profileId = id;
    f.deviceId = device;
    f.lastAddress = address;
    f.trustedClientId = client;
    f.trustedToken = token;
    f.isActive = active;
    return SyncProfile(f);
}

class PhoneApiHeadersTest : public ::testing::Test {
protected:
    // Collects the headers for a path at the address now in the field. That address must be
    // readable, because the optional base is dereferenced unchecked. The map makes comparisons
    // independent of header order, but a name sent twice would show only its last value.
    std::map<QByteArray, QByteArray> headers(const QString& path, const QString& pin)
    {
        const QUrl uri = PhoneApi::routeUri(*api().baseUri(), path);
        std::map<QByteArray, QByteArray> result;
        for (const auto& [name, value] : api().authorizationHeaders(uri, pin))
            result[name] = value;
        return result;
    }
    PhoneApi& api() { return page_.sync().phoneApi; }

    // GoogleTest builds a new fixture for each test, so profiles and proven peers don't carry over
    // from one test to the next.
    SyncPageState page_;
};

TEST_F(PhoneApiHeadersTest, TrustGoesOnlyToTheVerifiedPhone)
{
    // The inactive profile stands first and shares device and address with the trusted one, so a
    // choice by address alone would pick the wrong entry. The trusted address ends in a slash and
    // the field has no scheme, so comparing the plain texts would find no match.
    page_.sync().deviceProfiles.syncProfiles = {
        profile("inactive", "P", "http://10.0.0.9:48242", "c0", "t0", false),
        profile("trusted", "P", "http://10.0.0.9:48242/", "client", "token"),
        profile("noclient", "Q", "http://10.0.0.7:48242", "", "token-q"),
    };
    page_.sync().syncAddressController = "10.0.0.9:48242";
    ASSERT_TRUE(api().authProfile());
    EXPECT_EQ(api().authProfile()->profileId(), "trusted");
    EXPECT_TRUE(api().hasTrustedConnection());
    const QUrl base = *api().baseUri();

    using Map = std::map<QByteArray, QByteArray>;
    // Not verified yet: only the PIN.
    EXPECT_EQ(headers("/sync/status", "1234"), (Map{{"x-zorviks-pin", "1234"}}));
    // The proof is recorded under the /health route but used for /sync/status, so it must belong
    // to the peer and not to the full URL.
    api().recordHealthReply(PhoneApi::routeUri(base, "/health"), QString("P"));
    EXPECT_EQ(headers("/sync/status", ""), (Map{{"x-zorviks-client-id", "client"}, {"x-zorviks-trust-token", "token"}}));
    EXPECT_EQ(headers("/sync/status", "1234"),
              (Map{{"x-zorviks-client-id", "client"}, {"x-zorviks-pin", "1234"}, {"x-zorviks-trust-token", "token"}}));
    // The health route carries neither PIN nor trust pair, even with a proven peer and a PIN at
    // hand.
    EXPECT_TRUE(headers("/health", "1234").empty());

    // Another phone now answers at that address.
    api().recordHealthReply(base, QString("other"));
    EXPECT_EQ(headers("/sync/status", ""), Map{});
    // The peer is proven again first. Otherwise the empty map after forgetPeer could still come
    // from the wrong device id recorded before.
    api().recordHealthReply(base, QString("P"));
    api().forgetPeer(base);
    EXPECT_EQ(headers("/sync/status", ""), Map{});
    api().recordHealthReply(base, QString("P"));
    // A health reply without a device id withdraws an earlier proof as well.
    api().recordHealthReply(base, std::nullopt);
    EXPECT_EQ(headers("/sync/status", ""), Map{});

    // A profile without client id sends no trust pair.
    page_.sync().syncAddressController = "http://10.0.0.7:48242";
    // The device is proven here, which leaves the empty client id as the one reason for holding
    // back the token.
    api().recordHealthReply(*api().baseUri(), QString("Q"));
    EXPECT_FALSE(api().hasTrustedConnection());
    EXPECT_EQ(headers("/sync/status", "9"), (Map{{"x-zorviks-pin", "9"}}));
}

TEST_F(PhoneApiHeadersTest, WithoutAMatchingAddressTheActiveProfileAuthorises)
{
    page_.sync().deviceProfiles.syncProfiles = {profile("p", "P", "http://10.0.0.9:48242", "c", "t")};
    // No stored profile has this address, so nothing is chosen until phoneDeviceId names the
    // device of the profile.
    page_.sync().syncAddressController = "10.0.0.50";
    EXPECT_FALSE(api().authProfile());
    page_.sync().phoneDeviceId = "P";
    ASSERT_TRUE(api().authProfile());
    EXPECT_EQ(api().authProfile()->profileId(), "p");
    // The token still waits for the peer at this address to prove it is that phone.
    EXPECT_TRUE(headers("/sync/status", "").empty());
}

TEST_F(PhoneApiHeadersTest, ControlCharactersAreRefusedWithoutShowingTheValue)
{
    page_.sync().syncAddressController = "10.0.0.9";
    // CR and LF would end the header line and let the rest of the PIN pass as a header of its own.
    // Tab and DEL (0x7F) are refused too.
    for (const QString& pin : {QString("12\r\nx-evil: 1"), QString("1\t2"), QString(QChar(0x7F))}) {
        try {
            headers("/sync/status", pin);
            ADD_FAILURE() << "accepted a control character";
        } catch (const SyncError& error) {
            // The whole message is compared: it names the header and leaves the PIN out.
            EXPECT_EQ(describeError(error), "Exception: Ungültige Zeichen im Wert für x-zorviks-pin.");
        }
    }
    page_.sync().deviceProfiles.syncProfiles = {profile("p", "P", "http://10.0.0.9", "c", "to\nken")};
    // Without this proof the token would not be added at all, and its line break would go
    // unnoticed.
    api().recordHealthReply(*api().baseUri(), QString("P"));
    EXPECT_THROW(headers("/sync/status", ""), SyncError);
}

TEST(PhoneApiFrame, LengthThenHeader)
{
    // The highest byte comes first. The explicit size fixes how many bytes of the literal count.
    EXPECT_EQ(PhoneApi::uint32(0x01020304), QByteArray("\x01\x02\x03\x04", 4));
    EXPECT_EQ(PhoneApi::uint32(4294967295u), QByteArray("\xff\xff\xff\xff", 4));
    // Four length bytes with the value 2, then the two header bytes, make 6. The size must be
    // given, since the literal begins with zero bytes and would otherwise read as empty.
    EXPECT_EQ(PhoneApi::framePrefix("{}"), QByteArray("\0\0\0\x02{}", 6));
}

TEST(PhoneApiReplies, ReadsTheLibraryTracks)
{
    const auto read = [](const char* json) {
        // Unparsable text gives an empty object here, so a typo in a test's JSON would look like a
        // reply without tracks.
        return PhoneApi::readPhoneLibraryTracks(QJsonDocument::fromJson(json).object());
    };
    EXPECT_TRUE(read("{}").isEmpty());
    // Of seven elements, four have no usable source id and are skipped. The number 7 becomes the
    // key "7", and the second "a" replaces the first, which leaves two tracks.
    const auto tracks = read(R"({"tracks":[1,"x",{"title":"no id"},{"sourceId":""},
        {"sourceId":"a","playCount":3,"title":"Erst"},{"sourceId":7,"rating":null},
        {"sourceId":"a","playCount":5,"externalPlayCount":2,"bpm":120.5,"rating":4,"title":"Dann"}]})");
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks["a"].playCount, 5);
    EXPECT_EQ(tracks["a"].externalPlayCount, 2);
    EXPECT_EQ(tracks["a"].bpm, 120.5);
    EXPECT_EQ(tracks["a"].title, QStringLiteral("Dann"));
    EXPECT_EQ(tracks["a"].metadata().value("title").toString(), "Dann");
    EXPECT_EQ(tracks["7"].rating, std::nullopt);
    EXPECT_EQ(tracks["7"].playCount, std::nullopt);
    // Numbers out of range are none or clamped, as from every other source.
    const auto odd = read(R"({"tracks":[{"sourceId":"z","playCount":-4,"externalPlayCount":1e20,"bpm":1e300},
        {"sourceId":"y","bpm":0}]})");
    // Counts are clamped to the range 0 to 4294967295, so -4 gives 0 and 1e20 gives the upper end.
    // A bpm out of range becomes none instead.
    EXPECT_EQ(odd["z"].playCount, 0);
    EXPECT_EQ(odd["z"].externalPlayCount, 4294967295.0);
    EXPECT_EQ(odd["z"].bpm, std::nullopt);
    EXPECT_EQ(odd["y"].bpm, std::nullopt);

    // Missing tracks read as an empty library, but tracks of the wrong type are an error.
    EXPECT_THROW(read(R"({"tracks":{}})"), json::JsonTypeError);
    for (const char* member : {"playCount", "externalPlayCount", "bpm", "rating"}) {
        // The placeholder "x" is swapped for the member's name, giving for example "bpm":"3". A
        // number written as text must throw and not be converted.
        const QByteArray json = QByteArray(R"({"tracks":[{"sourceId":"a","x":"3"}]})").replace("\"x\"", QByteArray("\"") + member + "\"");
        try {
            read(json.constData());
            ADD_FAILURE() << member;
        } catch (const json::JsonTypeError& error) {
            EXPECT_TRUE(error.key().contains(member));
        }
    }
}

TEST(PhoneApiFailures, ClassifiesConnectionProblems)
{
    EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(HttpError(HttpErrorKind::socket, "x")));
    EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(HttpError(HttpErrorKind::protocol, "x")));
    EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(HttpError(HttpErrorKind::timeout, "x")));
    EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(HttpError(HttpErrorKind::closed, "x")));
    EXPECT_FALSE(PhoneApi::looksLikeConnectionProblem(HttpError(HttpErrorKind::file, "Datei fehlt")));
    EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(std::runtime_error("Connection reset by peer")));
    // Exceptions of other types are judged by words in their message, whatever the case of the
    // letters.
    for (const char* word : {"CONNECTION", "socket", "Timeout", "closed", "aborted", "refused", "reset"})
        EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(std::runtime_error(word))) << word;
    EXPECT_FALSE(PhoneApi::looksLikeConnectionProblem(std::runtime_error("No space left on device")));
    EXPECT_FALSE(PhoneApi::looksLikeConnectionProblem(SyncError("Falsche PIN.")));
    // The wrapper takes errors that don't count as connection problems too, and appends their
    // description at the end.
    EXPECT_EQ(PhoneApi::friendlyNetworkError(SyncError("Falsche PIN.")),
              "Verbindung zum Handy verloren oder keine Antwort erhalten. Bitte pruefe, ob die Android-App offen ist, PC "
              "und Handy im gleichen WLAN sind und der PC-Sync am Handy noch laeuft. Technisch: Exception: Falsche PIN.");
}

} // namespace

namespace {

// The records the pull reader builds from a reply's text are those of Qt's document, with
// the same errors, and keep only the members their readers use.
TEST(PhoneLibraryTracksText, GivesWhatTheDocumentGives)
{
    const auto viaDocument = [](const QByteArray& text) {
        return PhoneApi::readPhoneLibraryTracks(PhoneApi::decodeReplyObject(text));
    };
    const char* const used[] = {"sourceId", "playCount", "externalPlayCount", "bpm", "rating", "title",
                                "artist",   "album",     "genre",             "year", "composer", "publisher"};
    struct Case {
        const char* name;
        QByteArray text;
        qsizetype tracks;
    };
    // The count is the number of tracks expected. The escaped key spells sourceId only once
    // decoded, and with tracks given twice the last array wins, so 2 and not 1.
    const Case cases[] = {
        {"plain", R"({"ok":true,"tracks":[{"id":"t1","sourceId":"a","title":"A\"B","playCount":3,"externalPlayCount":1,)"
                  R"("bpm":120.5,"rating":4,"sizeBytes":9,"cover":{"x":[1,2]}},{"sourceId":"b","year":"1999"}]})",
         2},
        {"odd elements and no source id", R"({"tracks":[7,"x",null,[1],{"title":"ohne"},{"sourceId":""},{"sourceId":"c"}]})", 1},
        {"a later element replaces", R"({"tracks":[{"sourceId":"a","playCount":1},{"sourceId":"a","playCount":2}]})", 1},
        {"an escaped key (read by Qt)", R"({"tracks":[{"sour\u0063eId":"a","playCount":5}]})", 1},
        {"tracks twice (read by Qt)", R"({"tracks":[{"sourceId":"a"}],"tracks":[{"sourceId":"b"},{"sourceId":"c"}]})", 2},
        {"no tracks", R"({"ok":true})", 0},
        {"null tracks", R"({"tracks":null})", 0},
        {"a number Qt reads as a whole one", R"({"tracks":[{"sourceId":"a","playCount":3.0e0}]})", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhoneLibrary pulled = PhoneApi::readPhoneLibraryTracksFromText(c.text);
        const PhoneLibrary read = viaDocument(c.text);
        // Checking against a fixed count catches the case where both readers are wrong in the same
        // way.
        ASSERT_EQ(pulled.size(), c.tracks);
        // Equal sizes, with each id of one found in the other, prove that both hold the same ids.
        ASSERT_EQ(pulled.keys().size(), read.keys().size());
        for (const QString& id : read.keys()) {
            SCOPED_TRACE(id.toStdString());
            ASSERT_TRUE(pulled.contains(id));
            const PhoneLibraryTrack p = pulled[id];
            const PhoneLibraryTrack r = read[id];
            EXPECT_EQ(p.playCount, r.playCount);
            EXPECT_EQ(p.externalPlayCount, r.externalPlayCount);
            EXPECT_EQ(p.bpm, r.bpm);
            EXPECT_EQ(p.rating, r.rating);
            for (const char* key : used)
                EXPECT_EQ(p.metadata().value(QLatin1StringView(key)), r.metadata().value(QLatin1StringView(key))) << key;
        }
    }
    // Only what the readers use is kept.
    const PhoneLibrary plain = PhoneApi::readPhoneLibraryTracksFromText(cases[0].text);
    EXPECT_FALSE(plain["a"].metadata().contains("cover"));
    EXPECT_FALSE(plain["a"].metadata().contains("sizeBytes"));

    // The same errors.
    for (const QByteArray text : {QByteArray(R"({"tracks":{}})"), QByteArray(R"({"tracks":[{"sourceId":"a","bpm":"schnell"}]})")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THROW(PhoneApi::readPhoneLibraryTracksFromText(text), json::JsonTypeError);
    }
    // A cut-off text, an array at the top and a stray byte before the object must all fail. The
    // exception type is left open.
    for (const QByteArray text : {QByteArray(R"({"tracks":[)"), QByteArray("[1]"), QByteArray("\xff{}")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_ANY_THROW(PhoneApi::readPhoneLibraryTracksFromText(text));
    }
}

} // namespace
