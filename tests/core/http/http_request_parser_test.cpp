/*
 * Checks that the request parser gives the same outcome however the input is cut, using a shared
 * table of requests. feedInPieces() alternates feed() and parse() on a new parser until a request
 * or an error comes out, and expectOutcome() compares that with the table row. The remaining tests
 * keep one parser over several calls to check pipelining, the 100-continue flag and the finality
 * of an error.
 */
#include "http_request_cases.h"

#include "core/http/http_request_parser.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using app::HttpRequest;
using app::HttpRequestParser;
using Result = HttpRequestParser::Result;

// Status 0 without a request means that the parser still wanted more after the last piece.
struct Outcome {
    int status = 0;
    std::optional<HttpRequest> request;
};

// Feeds the input cut at the given offsets and returns the first request or error.
Outcome feedInPieces(const QByteArray& input, const std::vector<qsizetype>& cuts)
{
    // Each run gets its own parser, since an error or leftover bytes would carry over into the
    // next one.
    HttpRequestParser parser(http_test::kHeadLimit, http_test::kBodyLimit);
    qsizetype from = 0;
    std::vector<qsizetype> ends = cuts;
    // The end of the input is the last cut, so an empty list feeds it whole and {2} on 5 bytes
    // gives pieces of 2 and 3. Cuts must ascend, or a piece would have a negative length.
    ends.push_back(input.size());
    for (qsizetype end : ends) {
        parser.feed(QByteArrayView(input).sliced(from, end - from));
        from = end;
        const Result result = parser.parse();
        if (result == Result::Error)
            return {parser.errorStatus(), std::nullopt};
        if (result == Result::Request)
            return {0, parser.takeRequest()};
    }
    return {};
}

// A row with a status expects an error and nothing else is compared; status 0 expects a request
// whose parts all match. An empty query or header name means the row makes no claim about it.
void expectOutcome(const http_test::ParserCase& row, const Outcome& outcome, const std::string& how)
{
    SCOPED_TRACE(std::string(row.name) + " fed " + how);
    if (row.status != 0) {
        EXPECT_EQ(outcome.status, row.status);
        return;
    }
    ASSERT_EQ(outcome.status, 0);
    ASSERT_TRUE(outcome.request.has_value());
    const HttpRequest& request = *outcome.request;
    EXPECT_EQ(request.method(), row.method);
    EXPECT_EQ(request.path(), row.path);
    if (!row.queryName.isEmpty())
        EXPECT_EQ(request.queryValue(row.queryName), row.queryValue);
    if (!row.headerName.isEmpty())
        EXPECT_EQ(request.header(row.headerName), row.headerValue);
    EXPECT_EQ(request.body(), row.body);
    EXPECT_EQ(request.minorVersion(), row.minorVersion);
    EXPECT_EQ(request.keepAlive(), row.keepAlive);
}

TEST(HttpRequestParserTest, TableWholeBytewiseAndSplitAtEveryOffset)
{
    for (const http_test::ParserCase& row : http_test::parserCases()) {
        expectOutcome(row, feedInPieces(row.input, {}), "whole");
        std::vector<qsizetype> everyByte;
        for (qsizetype at = 1; at < row.input.size(); ++at)
            everyByte.push_back(at);
        expectOutcome(row, feedInPieces(row.input, everyByte), "byte by byte");
        for (qsizetype at = 1; at < row.input.size(); ++at) {
            const Outcome outcome = feedInPieces(row.input, {at});
            // A short comparison for the many splits; the full one runs only on a mismatch, to
            // report the details, and the break keeps one fault from being reported at every later
            // offset.
            const bool same = row.status != 0 ? outcome.status == row.status
                                              : outcome.request && outcome.request->body() == row.body
                                                    && outcome.request->path() == row.path;
            if (!same) {
                expectOutcome(row, outcome, "split at " + std::to_string(at));
                break;
            }
        }
    }
}

TEST(HttpRequestParserTest, PipelinedRequestsComeOutInOrder)
{
    HttpRequestParser parser(http_test::kHeadLimit, http_test::kBodyLimit);
    // One feed holds two whole requests and the start of a third, so each parse() must stop
    // exactly at the end of its request.
    parser.feed("POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /b HTTP/1.1\r\n\r\nGET /c");
    ASSERT_EQ(parser.parse(), Result::Request);
    EXPECT_EQ(parser.takeRequest().body(), "abc");
    ASSERT_EQ(parser.parse(), Result::Request);
    EXPECT_EQ(parser.takeRequest().path(), "/b");
    EXPECT_EQ(parser.parse(), Result::NeedMore);
    // NeedMore alone does not tell a half-received request from an empty buffer; this call does.
    EXPECT_TRUE(parser.hasPartialRequest());
    parser.feed(" HTTP/1.1\r\n\r\n");
    ASSERT_EQ(parser.parse(), Result::Request);
    EXPECT_EQ(parser.takeRequest().path(), "/c");
    EXPECT_EQ(parser.parse(), Result::NeedMore);
    EXPECT_FALSE(parser.hasPartialRequest());
}

TEST(HttpRequestParserTest, ContinueIsAskedOnlyForABodyWithinTheCap)
{
    struct Row {
        QByteArray head;
        bool wantsContinue;
        Result result;
    };
    // A chunked body has no length to judge beforehand, so it is asked for. A declared length of 0
    // completes the request at once, and an HTTP/1.0 client is not sent an interim reply.
    const std::vector<Row> rows = {
        {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", true, Result::NeedMore},
        {"POST / HTTP/1.1\r\nExpect: 100-Continue\r\nTransfer-Encoding: chunked\r\n\r\n", true, Result::NeedMore},
        {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1025\r\n\r\n", false, Result::Error},
        {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 0\r\n\r\n", false, Result::Request},
        {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n", false, Result::NeedMore},
        {"POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n", false, Result::NeedMore},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.head.toStdString());
        HttpRequestParser parser(http_test::kHeadLimit, http_test::kBodyLimit);
        parser.feed(row.head);
        EXPECT_EQ(parser.parse(), row.result);
        EXPECT_EQ(parser.takeContinueRequest(), row.wantsContinue);
        // Taking the flag clears it, so a caller sends the interim reply once.
        EXPECT_FALSE(parser.takeContinueRequest());
    }
}

TEST(HttpRequestParserTest, AnErrorIsFinal)
{
    HttpRequestParser parser(http_test::kHeadLimit, http_test::kBodyLimit);
    parser.feed("GET /\r\n");
    ASSERT_EQ(parser.parse(), Result::Error);
    // This request is valid by itself, but after an error the parser cannot know where a request
    // begins, so it must not recover.
    parser.feed("GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(parser.parse(), Result::Error);
    EXPECT_EQ(parser.errorStatus(), 400);
    EXPECT_FALSE(parser.hasPartialRequest());
}

} // namespace
