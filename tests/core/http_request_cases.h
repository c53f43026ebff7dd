/*
 * Pairs raw HTTP requests with either the fields an accepted request must show or the error status
 * a refused one must get. parserCases() writes short inputs out as literals and calls
 * manyHeaders() and randomBytes() for those too long or too shapeless to spell. No clock or global
 * generator is involved, so two calls return equal tables and a failing case can be repeated.
 */
#pragma once

// The parser's table of exact requests and what they must yield; also the seed corpus of
// the parser's fuzz target.
#include <QByteArray>
#include <QString>

#include <vector>

namespace http_test {

// The table's parser takes the default head limit and a small body cap.
constexpr qsizetype kHeadLimit = 16 * 1024;
// The bodies in parserCases() spell 1024 and 1025 out as literals, also in the text of
// Content-Length, so a change here has to be carried into them by hand.
constexpr qsizetype kBodyLimit = 1024;

// The defaults describe a plain GET / over HTTP/1.1 that keeps the connection, so an accepted case
// names only what differs. Designated initialisers must follow the order of declaration, so moving
// a field here can break the rows below.
struct ParserCase {
    const char* name;
    QByteArray input;
    int status = 0; // 0: a request with the fields below
    QByteArray method = "GET";
    QByteArray path = "/";
    QByteArray queryName = {};
    QString queryValue = {};
    // Rows may use another case than the input, such as host for Host. The trailer row expects an
    // empty value for T although its input ends in T: v, so a trailer is not to turn up among the
    // headers.
    QByteArray headerName = {};
    QByteArray headerValue = {};
    QByteArray body = {};
    int minorVersion = 1;
    bool keepAlive = true;
};

// Whole fields are added until the size is reached, so the result overshoots by up to one field
// plus the empty line. For 17 * 1024 = 17408 the 16-byte request line gets 18 fields, 18278 bytes
// in all, which is over the 16384 of kHeadLimit.
inline QByteArray manyHeaders(qsizetype bytes)
{
    QByteArray head = "GET / HTTP/1.1\r\n";
    for (int i = 0; head.size() < bytes; ++i)
        head += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'v') + "\r\n";
    return head + "\r\n";
}

inline QByteArray randomBytes(int count, quint32 seed)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence depends on the seed alone. Seed 7
        // becomes 1025555898 in the first step.
        seed = seed * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods; 1025555898 gives 61, the character '='.
        bytes += char(seed >> 24);
    }
    return bytes;
}

inline std::vector<ParserCase> parserCases()
{
    const QByteArray overCap = "POST /ready HTTP/1.1\r\nContent-Length: 1025\r\n\r\n" + QByteArray(1025, 'x');
    const QByteArray atCap = "POST /ready HTTP/1.1\r\nContent-Length: 1024\r\n\r\n" + QByteArray(1024, 'y');
    // Chunk sizes are hexadecimal: 200 is 512 and 201 is 513, together 1025. Each chunk fits the
    // cap by itself, so it takes a check on the running total to refuse this.
    const QByteArray chunkedOverCap = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + QByteArray(512, 'a')
        + "\r\n201\r\n" + QByteArray(513, 'b') + "\r\n0\r\n\r\n";
    // Accepted requests come first, refusals after the blank line. Some rows hinge on a detail:
    // seventeen f digits need 68 bits, so that chunk size cannot fit 64, and WikiX puts a byte
    // where the line end after four bytes belongs.
    return {
        {.name = "query value decoded",
         .input = "GET /status.json?listener=a%20b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         .path = "/status.json", .queryName = "listener", .queryValue = "a b", .headerName = "host",
         .headerValue = "127.0.0.1"},
        {.name = "empty body by length",
         .input = "POST /ready?listener=x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
         .method = "POST", .path = "/ready", .queryName = "listener", .queryValue = "x"},
        {.name = "asterisk for options", .input = "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", .method = "OPTIONS", .path = "*"},
        {.name = "chunked with extension and trailer",
         .input = "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4;x=1\r\nWiki\r\n0\r\nT: v\r\n\r\n",
         .method = "POST", .path = "/c", .headerName = "T", .headerValue = "", .body = "Wiki"},
        {.name = "repeated field joined",
         .input = "GET /remote/status HTTP/1.1\r\nX-Zorviks-Remote-Token: a\r\nx-zorviks-remote-token: b\r\n\r\n",
         .path = "/remote/status", .headerName = "X-ZORVIKS-REMOTE-TOKEN", .headerValue = "a, b"},
        {.name = "body by length", .input = "PUT /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", .method = "PUT",
         .path = "/x", .body = "hello"},
        {.name = "body at the cap", .input = atCap, .method = "POST", .path = "/ready", .body = QByteArray(1024, 'y')},
        {.name = "absolute form",
         .input = "GET http://192.168.1.5:8080/a/b?x=1 HTTP/1.1\r\n\r\n", .path = "/a/b", .queryName = "x",
         .queryValue = "1"},
        {.name = "absolute form without path", .input = "GET http://host:8080 HTTP/1.1\r\n\r\n", .path = "/"},
        {.name = "plus stays, path not decoded",
         .input = "GET /a%20b?q=a+b&q=second HTTP/1.1\r\n\r\n", .path = "/a%20b", .queryName = "q", .queryValue = "a+b"},
        {.name = "value without equals sign", .input = "GET /s?flag HTTP/1.1\r\n\r\n", .path = "/s", .queryName = "flag",
         .queryValue = ""},
        {.name = "http 1.0 closes", .input = "GET / HTTP/1.0\r\n\r\n", .minorVersion = 0, .keepAlive = false},
        {.name = "connection close honoured", .input = "GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n",
         .keepAlive = false},
        {.name = "bare line feeds and a leading empty line", .input = "\r\nGET /lf HTTP/1.1\nA:  b \n\n", .path = "/lf",
         .headerName = "a", .headerValue = "b"},
        {.name = "method is case-sensitive", .input = "get / HTTP/1.1\r\n\r\n", .method = "get"},

        {.name = "length with sign", .input = "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello", .status = 400},
        {.name = "length list", .input = "POST / HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\nhello", .status = 400},
        {.name = "two differing lengths",
         .input = "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", .status = 400},
        {.name = "length with chunked",
         .input = "POST / HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", .status = 400},
        {.name = "other transfer coding", .input = "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
         .status = 400},
        {.name = "chunk size overflow",
         .input = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\nx\r\n0\r\n\r\n", .status = 400},
        {.name = "chunk size not hex",
         .input = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4z\r\nWiki\r\n0\r\n\r\n", .status = 400},
        {.name = "chunk without its line end",
         .input = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWikiX\r\n0\r\n\r\n", .status = 400},
        {.name = "blank before colon", .input = "GET / HTTP/1.1\r\nBad : x\r\n\r\n", .status = 400},
        {.name = "folded line", .input = "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", .status = 400},
        {.name = "header without colon", .input = "GET / HTTP/1.1\r\nNoColon\r\n\r\n", .status = 400},
        {.name = "control byte in value", .input = "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", .status = 400},
        {.name = "http 2 preface", .input = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", .status = 505},
        {.name = "http 3", .input = "GET / HTTP/3.0\r\n\r\n", .status = 505},
        {.name = "head over the limit", .input = manyHeaders(17 * 1024), .status = 431},
        {.name = "body over the cap", .input = overCap, .status = 413},
        {.name = "chunked body over the cap", .input = chunkedOverCap, .status = 413},
        {.name = "random bytes", .input = randomBytes(200, 7) + "\r\n\r\n", .status = 400},
        {.name = "no version", .input = "GET /\r\n\r\n", .status = 400},
        {.name = "asterisk without options", .input = "GET * HTTP/1.1\r\n\r\n", .status = 400},
        {.name = "target without slash", .input = "GET status.json HTTP/1.1\r\n\r\n", .status = 400},
    };
}

} // namespace http_test
