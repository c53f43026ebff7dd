// Redirects are followed only when a GET asks for it, only to http and https, and only so
// often; otherwise the 3xx is the reply.
#include "core/http/http_client.h"

#include "support/fake_web_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using testing_support::FakeWebService;
using Answer = FakeWebService::Answer;

namespace {

// Uses a new client per call, so no connection or state is carried from one case to the next.
app::HttpClientReply fetch(const QUrl& url, int maxRedirects, const QByteArray& method = "GET")
{
    app::HttpClientRequest request;
    request.method = method;
    request.url = url;
    request.maxRedirects = maxRedirects;
    // A header of the caller's own, so the test can see that it goes along on each hop.
    request.headers = {{"User-Agent", "Probe/1"}};
    const std::shared_ptr<app::HttpClient> client = app::HttpClient::create(1);
    app::HttpClientReply reply = testing_support::runTask(client->send(std::move(request)), 20000);
    client->forceClose();
    return reply;
}

} // namespace

TEST(HttpClientRedirects, FollowsOnlyWhenAskedAndOnlyToTheWeb)
{
    FakeWebService web;
    web.setAnswer(QStringLiteral("/end"), Answer::json(R"({"ok":true})"));
    web.setAnswer(QStringLiteral("/one"), Answer::redirect("/end", 301));
    // This target is a full URL, while the other redirects on the service give just a path; both
    // forms must resolve.
    web.setAnswer(QStringLiteral("/two"), Answer::redirect(web.url(QStringLiteral("/one")).toUtf8(), 307));
    web.setAnswer(QStringLiteral("/loop"), Answer::redirect("/loop"));
    web.setAnswer(QStringLiteral("/ftp"), Answer::redirect("ftp://127.0.0.1/file"));
    web.setAnswer(QStringLiteral("/file"), Answer::redirect("file:///etc/passwd"));
    // status is that of the reply handed back, and requests counts what reached the service, the
    // first one included.
    struct Case {
        const char* name;
        QString path;
        int maxRedirects;
        QByteArray method;
        int status;
        int requests;
    };
    // /two leads to /one and then /end, which makes 3 requests. The loop with a limit of 5 makes
    // the first request and 5 followed ones, 6 in all, and the last 302 is the reply.
    const Case cases[] = {
        {"off by default", "/one", 0, "GET", 301, 1},
        {"two hops", "/two", 5, "GET", 200, 3},
        {"a loop ends at the limit", "/loop", 5, "GET", 302, 6},
        {"not to ftp", "/ftp", 5, "GET", 302, 1},
        {"not to a file", "/file", 5, "GET", 302, 1},
        {"never for a POST", "/one", 5, "POST", 301, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The service keeps its list over all cases, so each case looks only at what was added
        // after this count.
        const qsizetype before = web.requests().size();
        const app::HttpClientReply reply = fetch(QUrl(web.url(c.path)), c.maxRedirects, c.method);
        EXPECT_EQ(reply.status, c.status);
        const auto requests = web.requests().mid(before);
        EXPECT_EQ(requests.size(), c.requests);
        for (const auto& request : requests)
            EXPECT_EQ(request.headers.value("user-agent"), "Probe/1");
        // A redirect that was not followed still reports its target in location, even for ftp and
        // file.
        if (c.status == 200)
            EXPECT_EQ(reply.body, R"({"ok":true})");
        else
            EXPECT_TRUE(reply.location.isValid());
    }
}
