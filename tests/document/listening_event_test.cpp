/*
 * Checks the reading of listening events from JSON and the name conversions for event kinds and
 * repeat modes. An event without a usable id, path or time gives no event at all, while a bad kind
 * or duration is replaced and the event survives. Event texts pass through read(), which reports
 * malformed JSON before handing the object to fromJson(). The name tests call the conversion
 * functions directly.
 */
#include "core/json/json_read.h"
#include "document/desktop_listening_event.h"
#include "document/repeat_mode.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace app;

namespace {

// The parse check matters because malformed text would become an empty object, which yields no
// event, and a case that expects no event would then pass for the wrong reason.
std::optional<DesktopListeningEvent> read(const char* json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return DesktopListeningEvent::fromJson(document.object());
}

} // namespace

TEST(DesktopListeningEventRead, InvalidEntriesYieldNoEvent)
{
    // Each entry spoils one required field: the id is empty, absent or null, the path is empty or
    // absent, and the time is empty, absent, plain words or a date with month 13.
    for (const char* json : {
             R"({"id":"","path":"a.mp3","occurredAtIso":"2024-01-01T10:00:00Z"})",
             R"({"path":"a.mp3","occurredAtIso":"2024-01-01T10:00:00Z"})",
             R"({"id":null,"path":"a.mp3","occurredAtIso":"2024-01-01T10:00:00Z"})",
             R"({"id":"e1","path":"","occurredAtIso":"2024-01-01T10:00:00Z"})",
             R"({"id":"e1","occurredAtIso":"2024-01-01T10:00:00Z"})",
             R"({"id":"e1","path":"a.mp3","occurredAtIso":"gestern"})",
             R"({"id":"e1","path":"a.mp3","occurredAtIso":"2024-13-01T10:00:00Z"})",
             R"({"id":"e1","path":"a.mp3","occurredAtIso":""})",
             R"({"id":"e1","path":"a.mp3"})",
         }) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(read(json).has_value());
    }
}

TEST(DesktopListeningEventRead, FieldsFollowTheReadingRules)
{
    // Holds just the members that vary; the loop supplies the required ones.
    struct Case {
        const char* json;
        qint64 listenedMs;
        DesktopListeningEventKind kind;
    };
    // Durations lose their fraction and are clamped to 0 to 2147483648, which is 2 to the power of
    // 31: 1500.9 gives 1500, -5 gives 0, and both 3e9 and 2147483649 give the upper limit. Null or
    // an absent duration gives 0. The kind must match exactly, so "SKIP", "pause" and null all
    // read as play.
    const Case cases[] = {
        {R"("kind":"skip","listenedMs":4000)", 4000, DesktopListeningEventKind::skip},
        {R"("kind":"play","listenedMs":1500.9)", 1500, DesktopListeningEventKind::play},
        {R"("kind":"pause","listenedMs":-5)", 0, DesktopListeningEventKind::play},
        {R"("kind":"SKIP","listenedMs":3e9)", 2147483648LL, DesktopListeningEventKind::play},
        {R"("kind":null,"listenedMs":2147483648)", 2147483648LL, DesktopListeningEventKind::play},
        {R"("listenedMs":2147483649)", 2147483648LL, DesktopListeningEventKind::play},
        {R"("listenedMs":null)", 0, DesktopListeningEventKind::play},
        {R"("kind":"skip")", 0, DesktopListeningEventKind::skip},
    };
    for (const Case& c : cases) {
        // The fixed part ends in a comma, so a case must contribute at least one member before the
        // closing brace.
        const QByteArray json =
            QByteArray(R"({"id":"e1","path":"a.mp3","occurredAtIso":"2024-01-01T10:00:00Z",)") + c.json + '}';
        SCOPED_TRACE(json.constData());
        const auto event = read(json.constData());
        // The assertion ends the test when there is no event, which keeps the accesses below from
        // using an empty optional.
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->listenedMs, c.listenedMs);
        EXPECT_EQ(event->kind, c.kind);
    }
}

TEST(DesktopListeningEventRead, TextsAreKeptAsStored)
{
    // A local time with offset stays as written; only its validity is checked.
    const auto event =
        read(R"({"id":17,"path":"C:\\Musik\\Lied.mp3","occurredAtIso":"2024-03-05T15:07:09+01:00","kind":"play"})");
    ASSERT_TRUE(event.has_value());
    // A numeric id is accepted and becomes its text, so 17 turns into "17".
    EXPECT_EQ(event->id, QStringLiteral("17"));
    EXPECT_EQ(event->path, QStringLiteral("C:\\Musik\\Lied.mp3"));
    EXPECT_EQ(event->occurredAtIso, QStringLiteral("2024-03-05T15:07:09+01:00"));
}

TEST(ListeningEventKind, NamesRoundTrip)
{
    // A kind added to the enum has to be added to this list by hand to be covered.
    for (const auto kind : {DesktopListeningEventKind::play, DesktopListeningEventKind::skip})
        EXPECT_EQ(listeningEventKindFromName(listeningEventKindName(kind)), kind);
    EXPECT_EQ(listeningEventKindName(DesktopListeningEventKind::skip), QStringLiteral("skip"));
    // The lookup is case sensitive and reports an unknown name as no value. Falling back to play
    // is left to the event reader.
    EXPECT_FALSE(listeningEventKindFromName(QStringLiteral("Play")).has_value());
}

TEST(RepeatModeNames, NamesRoundTripAndUnknownIsOff)
{
    EXPECT_EQ(repeatModeName(RepeatMode::off), QStringLiteral("off"));
    EXPECT_EQ(repeatModeName(RepeatMode::all), QStringLiteral("all"));
    EXPECT_EQ(repeatModeName(RepeatMode::one), QStringLiteral("one"));
    for (const auto mode : {RepeatMode::off, RepeatMode::all, RepeatMode::one})
        EXPECT_EQ(repeatModeFromName(repeatModeName(mode)), mode);
    // Unlike the event kinds, an unknown repeat mode has no empty result: other case, a digit or a
    // null string all give off.
    for (const QString& name : {QString(), QStringLiteral("ALL"), QStringLiteral("shuffle"), QStringLiteral("1")})
        EXPECT_EQ(repeatModeFromName(name), RepeatMode::off) << name.toStdString();
}

TEST(RepeatModeNames, CyclesOffAllOne)
{
    // Three steps lead back to the start, so repeated calls go round through all three modes.
    EXPECT_EQ(nextRepeatMode(RepeatMode::off), RepeatMode::all);
    EXPECT_EQ(nextRepeatMode(RepeatMode::all), RepeatMode::one);
    EXPECT_EQ(nextRepeatMode(RepeatMode::one), RepeatMode::off);
}
