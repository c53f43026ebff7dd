#pragma once

#include "app_export.h"
#include "core/http/http_request.h"

#include <QByteArray>
#include <QByteArrayView>

namespace app {

// Incremental HTTP/1.x request parser: bytes in at any split, requests or an error
// status out. No socket, no event loop; the connection drives it.
class APP_EXPORT HttpRequestParser {
public:
    enum class Result { NeedMore, Request, Error };

    HttpRequestParser(qsizetype maxHeadBytes, qsizetype maxBodyBytes);

    void feed(QByteArrayView bytes);
    // Advances over the buffered bytes. Request: takeRequest(); Error: errorStatus(),
    // after which the parser stays in error.
    Result parse();
    HttpRequest takeRequest();
    int errorStatus() const { return errorStatus_; }

    // True once per request whose head asked for "100 Continue" and whose body is
    // still to come (a declared length over the cap is an error instead).
    bool takeContinueRequest();
    // Bytes of a request not yet complete are buffered (the request time limit runs).
    bool hasPartialRequest() const;

private:
    enum class Stage { RequestLine, Headers, FixedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, Done, Failed };

    Result fail(int status);
    Result complete();
    // The next line without its line end, or false when no full line is buffered.
    bool nextLine(QByteArrayView& line);
    int parseRequestLine(QByteArrayView line);
    int parseHeaderLine(QByteArrayView line);
    int finishHead();
    int parseChunkSize(QByteArrayView line);
    void compact();

    qsizetype maxHeadBytes_;
    qsizetype maxBodyBytes_;
    QByteArray buffer_;
    qsizetype pos_ = 0;     // start of the unparsed bytes
    qsizetype scanned_ = 0; // bytes after pos_ already searched for a line end
    Stage stage_ = Stage::RequestLine;
    qsizetype headBytes_ = 0;
    qint64 remaining_ = 0; // of the fixed body or the current chunk
    bool continueWanted_ = false;
    int errorStatus_ = 0;
    HttpRequest request_;
};

} // namespace app
