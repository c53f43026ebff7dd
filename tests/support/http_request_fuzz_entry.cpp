/*
 * Feeds the same bytes to two parsers, once in one go and once in small pieces, and compares text
 * traces of what came out. A trace lists the finished requests in order and ends with an error
 * status or with whether part of a request was left over. A difference between the traces or a
 * broken limit aborts the process, which a fuzzer or a test runner sees as a crash.
 */
#include "support/http_request_fuzz_entry.h"

#include "core/http/http_request_parser.h"

#include <QByteArray>
#include <QList>

#include <cstdlib>

namespace testing_support {

using app::HttpRequest;
using app::HttpRequestParser;

namespace {

constexpr qsizetype kHeadLimit = 1024;
constexpr qsizetype kBodyLimit = 1024;

// What a parser made of its input: each request's fields in order, then the error status.
QByteArray outcome(QByteArrayView input, qsizetype piece)
{
    HttpRequestParser parser(kHeadLimit, kBodyLimit);
    QByteArray trace;
    for (qsizetype at = 0; at < input.size(); at += piece) {
        parser.feed(input.sliced(at, std::min(piece, input.size() - at)));
        // One piece can complete several requests, so parsing goes on until the parser asks for
        // more bytes.
        while (true) {
            const HttpRequestParser::Result result = parser.parse();
            if (result == HttpRequestParser::Result::NeedMore)
                break;
            if (result == HttpRequestParser::Result::Error) {
                const int status = parser.errorStatus();
                if (status != 400 && status != 413 && status != 431 && status != 505)
                    std::abort();
                trace += "error " + QByteArray::number(status);
                return trace;
            }
            const HttpRequest request = parser.takeRequest();
            if (request.body().size() > kBodyLimit || request.method().isEmpty() || request.path().isEmpty())
                std::abort();
            qsizetype headerBytes = 0;
            for (const auto& field : request.headers())
                headerBytes += field.first.size() + field.second.size();
            if (headerBytes > kHeadLimit)
                std::abort();
            trace += request.method() + ' ' + request.target() + ' ' + request.path() + '?' + request.query() + ' '
                + QByteArray::number(request.minorVersion()) + (request.keepAlive() ? " k " : " c ");
            for (const auto& field : request.headers())
                trace += field.first + ':' + field.second + '\n';
            trace += QByteArray::number(request.body().size()) + ':' + request.body() + '\n';
            (void)request.queryValue("listener");
        }
    }
    trace += parser.hasPartialRequest() ? "partial" : "clean";
    return trace;
}

} // namespace

void feedHttpRequestParser(QByteArrayView input)
{
    if (input.isEmpty())
        return;
    // The remainder plus one gives pieces of 1 to 16 bytes: a first byte of 35 leaves 3, so pieces
    // of 4. The cast to uchar keeps bytes above 127 from giving a negative remainder.
    const qsizetype piece = qsizetype(uchar(input.front()) % 16) + 1;
    const QByteArrayView rest = input.sliced(1);
    if (outcome(rest, std::max<qsizetype>(rest.size(), 1)) != outcome(rest, piece))
        std::abort();
}

} // namespace testing_support
