/*
 * Feeds literal HTTP replies to the reply parser in pieces of different sizes and compares what it
 * reports with tables of expected values. parse() runs the feeding loop: it offers the bytes not
 * yet taken, gathers the body through a sink and copies the parser's final answers into a Parsed.
 * One table holds replies that must end in done, the other those that must end in failed with an
 * exact message. The last test calls feed() directly, because it checks where a single call stops.
 */
#include "core/http/http_reply_parser.h"

#include <gtest/gtest.h>

namespace {

using app::HttpReplyParser;
using State = HttpReplyParser::State;

// What the parser reports once feeding has stopped. Only the body comes through the sink; the byte
// count comes from the loop in parse().
struct Parsed {
    State state = State::head;
    int status = 0;
    qint64 contentLength = -1;
    QByteArray body;
    bool keepAlive = false;
    qsizetype used = 0; // bytes taken in all
    QString error;
};

// Feeds the reply in pieces of `step` bytes, as a socket would hand them over, and ends the
// input when `closed`.
Parsed parse(const QByteArray& reply, qsizetype step, bool closed, bool bodyless = false)
{
    HttpReplyParser parser(bodyless);
    Parsed out;
    // The chunk is only a view, so it is copied at once and nothing depends on how long its bytes
    // stay valid.
    const auto sink = [&out](QByteArrayView chunk) { out.body.append(chunk); };
    qsizetype at = 0;
    // Stopping at done or failed keeps bytes behind the reply from being offered, so the count
    // shows where the reply ended.
    while (at < reply.size() && parser.state() != State::done && parser.state() != State::failed) {
        // The last piece may be shorter: 8 bytes in steps of 3 go in as 3, 3 and 2.
        const QByteArrayView piece = QByteArrayView(reply).sliced(at, std::min(step, reply.size() - at));
        qsizetype inPiece = 0;
        // feed() may stop inside a piece, for instance right after the head, so the rest of the
        // piece is offered again until it is used up.
        while (inPiece < piece.size() && parser.state() != State::done && parser.state() != State::failed) {
            const qsizetype took = parser.feed(piece.sliced(inPiece), sink);
            // No byte taken means no progress; without this exit the loop would offer the same
            // bytes forever.
            if (took == 0)
                break;
            inPiece += took;
        }
        at += inPiece;
        // A piece left unfinished means the parser ended or stalled. After a stall the outer loop
        // would otherwise repeat the same offer without end.
        if (inPiece < piece.size())
            break;
    }
    // The close carries meaning: it completes a body that has neither length nor chunks, and turns
    // a reply cut short into a failure.
    if (closed)
        parser.endOfInput();
    out.state = parser.state();
    out.status = parser.status();
    out.contentLength = parser.contentLength();
    out.keepAlive = parser.keepAlive();
    out.used = at;
    out.error = parser.error();
    return out;
}

TEST(HttpReplyParser, ReadsTheReplyFormsWhateverTheSplit)
{
    struct Case {
        const char* what;
        QByteArray reply;
        bool closed;
        bool bodyless;
        int status;
        QByteArray body;
        bool keepAlive;
        qsizetype used; // -1: all of it
    };
    // The chunks of 5 and 6 bytes join to the 11 bytes of "hello world". The extension after the
    // first size and the trailer after the zero chunk count as used but do not reach the body.
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                               "5;name=x\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: y\r\n\r\n";
    // The pipelined row uses 45 bytes: 43 of head and 2 of body, leaving the next reply's 8
    // untouched. The rows with Content-Length 9 must be done without any body byte, since their
    // status or the HEAD request rules a body out.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, false, 200, "hello", true, -1},
        {"length, then the next reply's bytes", "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nokHTTP/1.1", false,
         false, 201, "ok", true, 45},
        {"chunked with extension and trailer", chunked, false, false, 200, "hello world", true, -1},
        {"to the close", "HTTP/1.1 200 OK\r\n\r\nall of it", true, false, 200, "all of it", false, -1},
        {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, close\r\nContent-Length: 1\r\n\r\nx", false,
         false, 200, "x", false, -1},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx", false, false, 200, "x", false, -1},
        {"HTTP/1.0 kept alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\nx", false, false,
         200, "x", true, -1},
        {"204 has no body", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", false, false, 204, "", true, -1},
        {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", false, false, 304, "", true, -1},
        {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", false, true, 200, "", true, -1},
        {"an interim reply first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false,
         false, 200, "x", true, -1},
        {"bare line feeds, no reason", "HTTP/1.1 404\nContent-Length: 0\n\n", false, false, 404, "", true, -1},
        {"equal lengths twice", "HTTP/1.1 200 OK\r\nContent-Length: 1, 1\r\n\r\nx", false, false, 200, "x", true, -1},
    };
    for (const Case& c : cases) {
        // Single bytes split every CRLF, pieces of 3 cut at shifting places, and the last size
        // hands each reply over whole.
        for (const qsizetype step : {qsizetype(1), qsizetype(3), qsizetype(1 << 20)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(step));
            const Parsed p = parse(c.reply, step, c.closed, c.bodyless);
            // Fatal, because the other values mean little for a reply that was not completed.
            ASSERT_EQ(p.state, State::done) << p.error.toStdString();
            EXPECT_EQ(p.status, c.status);
            EXPECT_EQ(p.body, c.body);
            EXPECT_EQ(p.keepAlive, c.keepAlive);
            EXPECT_EQ(p.used, c.used < 0 ? c.reply.size() : c.used);
        }
    }
}

TEST(HttpReplyParser, FailsWhatIsMalformedOrUnbounded)
{
    struct Case {
        const char* what;
        QByteArray reply;
        bool closed;
        QString error;
    };
    // Rows that are not closed must fail on their bytes alone. The 2000 zeros are valid hex
    // digits, so the length of the size line is what fails there, and the endless head passes the
    // limit by the 20 bytes before its run of letters. In the row "1\r\nxy" the chunk takes x, and
    // y stands where the line end belongs.
    const Case cases[] = {
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", false, "Die Statuszeile der Antwort ist ungültig."},
        {"HTTP/2", "HTTP/2 200\r\n\r\n", false, "Die Statuszeile der Antwort ist ungültig."},
        {"status not three digits", "HTTP/1.1 2000 OK\r\n\r\n", false, "Die Statuszeile der Antwort ist ungültig."},
        {"status letters", "HTTP/1.1 2x0 OK\r\n\r\n", false, "Die Statuszeile der Antwort ist ungültig."},
        {"a line without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false, "Eine Kopfzeile der Antwort ist ungültig."},
        {"a folded line", "HTTP/1.1 200 OK\r\nA: b\r\n c\r\n\r\n", false, "Eine Kopfzeile der Antwort ist ungültig."},
        {"a bare CR", "HTTP/1.1 200 OK\r\nA: b\rInjected: 1\r\n\r\n", false, "Eine Kopfzeile der Antwort ist ungültig."},
        {"a space in the name", "HTTP/1.1 200 OK\r\nBad Name: 1\r\n\r\n", false,
         "Eine Kopfzeile der Antwort ist ungültig."},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false,
         "Die Content-Length der Antwort ist ungültig."},
        {"huge length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false,
         "Die Content-Length der Antwort ist ungültig."},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false,
         "Die Content-Length der Antwort ist ungültig."},
        {"length and chunked", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", false,
         "Die Antwort hat zugleich eine Content-Length und eine Übertragungskodierung."},
        {"gzip coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false,
         "Die Übertragungskodierung „gzip, chunked“ der Antwort wird nicht unterstützt."},
        {"protocol switch", "HTTP/1.1 101 Switching Protocols\r\n\r\n", false,
         "Ein Protokollwechsel (HTTP 101) wird nicht unterstützt."},
        {"a chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         "Eine Chunk-Größe der Antwort ist ungültig."},
        {"a chunk size too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray(2000, '0'),
         false, "Eine Chunk-Größe der Antwort ist ungültig."},
        {"a chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nxy", false,
         "Ein Chunk der Antwort endet nicht mit einem Zeilenende."},
        {"an endless head", "HTTP/1.1 200 OK\r\nA: " + QByteArray(HttpReplyParser::maxHeadBytes, 'a'), false,
         "Der Kopf der Antwort ist zu groß."},
        {"an endless trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n"
             + QByteArray(HttpReplyParser::maxHeadBytes + 10, 'a'),
         false, "Der Kopf der Antwort ist zu groß."},
        {"too many header lines", "HTTP/1.1 200 OK\r\n" + QByteArray("A: b\r\n").repeated(300) + "\r\n", false,
         "Die Antwort hat zu viele Kopfzeilen."},
        {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, "Die Antwort endete vorzeitig."},
        {"cut in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", true,
         "Die Antwort endete vorzeitig."},
        {"cut in the head", "HTTP/1.1 200 OK\r\nContent-", true, "Die Antwort endete vorzeitig."},
        {"nothing at all", "", true, "Die Verbindung endete ohne Antwort."},
        {"only interim replies", QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(20), false,
         "Die Antwort besteht nur aus Zwischenantworten."},
    };
    for (const Case& c : cases) {
        // Bytewise and whole feeding must give the same message, so the error may not depend on
        // where the input was cut.
        for (const qsizetype step : {qsizetype(1), qsizetype(1 << 20)}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(step));
            const Parsed p = parse(c.reply, step, c.closed);
            EXPECT_EQ(p.state, State::failed);
            EXPECT_EQ(p.error, c.error);
            // After a failure the end of the reply is unknown, so the connection must not be
            // offered for another request.
            EXPECT_FALSE(p.keepAlive);
        }
    }
}

// The caller looks at the head before any body byte; a head handled is not fed again.
TEST(HttpReplyParser, StopsAfterTheHeadAndReportsIt)
{
    HttpReplyParser parser;
    // The extra spaces around /x check that header values are trimmed on both sides.
    const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nLocation:  /x \r\n\r\nbody";
    QByteArray body;
    const auto sink = [&body](QByteArrayView chunk) { body.append(chunk); };
    // The whole reply is on offer, yet the call must leave the 4 body bytes untaken.
    const qsizetype took = parser.feed(reply, sink);
    EXPECT_EQ(took, reply.size() - 4);
    EXPECT_TRUE(parser.headReady());
    EXPECT_EQ(parser.state(), State::body);
    EXPECT_TRUE(body.isEmpty());
    EXPECT_EQ(parser.contentLength(), 4);
    // The name was sent as "Location", so the lookup has to ignore case.
    EXPECT_EQ(parser.header("location"), "/x");
    // Feeding goes on at the first byte not taken; starting over would pass head bytes off as
    // body.
    EXPECT_EQ(parser.feed(QByteArrayView(reply).sliced(took), sink), 4);
    EXPECT_EQ(body, "body");
    // The fourth byte fulfils the Content-Length, so the reply is done without endOfInput().
    EXPECT_EQ(parser.state(), State::done);
}

} // namespace
