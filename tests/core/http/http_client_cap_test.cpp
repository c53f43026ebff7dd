/*
 * Sends requests to a fake web service and checks that a body over maxBodyBytes ends in an error,
 * whether it is collected in the reply or handed on in chunks. A helper turns each outcome into
 * one string, the byte count or the error's message, so that a single comparison covers success
 * and failure.
 */
#include "core/http/http_client.h"

#include "support/fake_web_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using Answer = testing_support::FakeWebService::Answer;

namespace {

// In milliseconds. An endless body that no cap stopped would run into this limit instead.
constexpr int kTimeoutMs = 20000;

// The body's size (or what went to the chunk handler), or the error's text.
QString fetch(const QString& url, std::optional<qint64> cap, bool streamed = false, bool* headSeen = nullptr)
{
    app::HttpClientRequest request;
    request.url = QUrl(url);
    // Without a cap the request keeps its default bound.
    if (cap)
        request.maxBodyBytes = *cap;
    // Shared, because the handler is moved away with the request while the count is still read
    // here afterwards.
    auto handed = std::make_shared<qint64>(0);
    if (streamed) {
        request.chunkHandler = [handed](QByteArrayView chunk) { *handed += chunk.size(); };
        request.headHandler = [headSeen](int, qint64) {
            if (headSeen)
                *headSeen = true;
        };
    }
    const std::shared_ptr<app::HttpClient> client = app::HttpClient::create(1);
    try {
        const app::HttpClientReply reply = testing_support::runTask(client->send(std::move(request)), kTimeoutMs);
        // In streamed mode the bytes are counted from what the handler received, not from the
        // reply's body.
        return QString::number(streamed ? *handed : reply.body.size());
    } catch (const app::HttpError& error) {
        return error.message();
    }
}

} // namespace

TEST(HttpClientBodyCap, FailsABodyLargerThanTheCapAndKeepsOneThatFits)
{
    testing_support::FakeWebService web;
    const QByteArray kilobyte(1024, 'k');
    web.setAnswer(QStringLiteral("/fits"), Answer{200, kilobyte});
    // One byte is sent but 10 MiB (10485760 bytes) are announced, so the announced length alone
    // has to trigger the failure.
    web.setAnswer(QStringLiteral("/declared"), Answer{200, "x", "text/plain", Answer::Mode::reply, 10 * 1024 * 1024});
    web.setAnswer(QStringLiteral("/endless"), Answer{200, {}, "text/plain", Answer::Mode::endless});
    const QString tooLarge = QStringLiteral("Die Antwort vom Server ist zu groß.");

    EXPECT_EQ(fetch(web.url(QStringLiteral("/fits")), 1024), QStringLiteral("1024"));
    // The bound is inclusive: 1024 bytes pass a cap of 1024 and fail one of 1023.
    EXPECT_EQ(fetch(web.url(QStringLiteral("/fits")), 1023), tooLarge);
    EXPECT_EQ(fetch(web.url(QStringLiteral("/fits")), std::nullopt), QStringLiteral("1024"));
    EXPECT_EQ(fetch(web.url(QStringLiteral("/declared")), 1024), tooLarge);
    // This body has no end, so the failure must come while it is still arriving.
    EXPECT_EQ(fetch(web.url(QStringLiteral("/endless")), 1024), tooLarge);
}

TEST(HttpClientBodyCap, BoundsABodyHandedOverInChunksToo)
{
    testing_support::FakeWebService web;
    web.setAnswer(QStringLiteral("/fits"), Answer{200, QByteArray(1024, 'k')});
    web.setAnswer(QStringLiteral("/declared"), Answer{200, "x", "text/plain", Answer::Mode::reply, 10 * 1024 * 1024});
    web.setAnswer(QStringLiteral("/endless"), Answer{200, {}, "text/plain", Answer::Mode::endless});
    const QString tooLarge = QStringLiteral("Die Antwort vom Server ist zu groß.");

    EXPECT_EQ(fetch(web.url(QStringLiteral("/fits")), 1024, true), QStringLiteral("1024"));
    EXPECT_EQ(fetch(web.url(QStringLiteral("/fits")), 1023, true), tooLarge);
    // The handler may already have received chunks by then; the request still ends in the error.
    EXPECT_EQ(fetch(web.url(QStringLiteral("/endless")), 64 * 1024, true), tooLarge);
    // A length announced beyond the bound fails before the handlers hear of the reply.
    bool headSeen = false;
    EXPECT_EQ(fetch(web.url(QStringLiteral("/declared")), 1024, true, &headSeen), tooLarge);
    EXPECT_FALSE(headSeen);
}
