/*
 * Cuts a client's byte stream into HTTP requests, which may arrive in any pieces or several at
 * once. feed() only appends to buffer_, and parse() walks it from pos_ through the stages of
 * request line, headers, body or chunks and trailers, filling request_ until it returns Request,
 * NeedMore or Error. After Request the caller must call takeRequest() before the next parse(),
 * which would otherwise write the following request into the same object. The helpers return 0 or
 * the HTTP status to answer with, and fail() makes that final.
 */
#include "core/http/http_request_parser.h"

#include "core/http/http_syntax.h"

#include <algorithm>

namespace app {

namespace {

using namespace http_syntax;

// A chunk-size line longer than this is not a client we talk to.
constexpr qsizetype kMaxChunkLine = 4096;

// Items are compared whole, so "keep-alive, Close" holds close but "closed" does not.
bool hasConnectionToken(QByteArrayView value, QByteArrayView token)
{
    for (const QByteArray& part : value.toByteArray().split(',')) {
        if (trimBlanks(part).compare(token, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace

HttpRequestParser::HttpRequestParser(qsizetype maxHeadBytes, qsizetype maxBodyBytes)
    : maxHeadBytes_(maxHeadBytes), maxBodyBytes_(maxBodyBytes)
{
}

void HttpRequestParser::feed(QByteArrayView bytes)
{
    if (stage_ != Stage::Failed)
        buffer_.append(bytes);
}

bool HttpRequestParser::takeContinueRequest()
{
    const bool wanted = continueWanted_;
    continueWanted_ = false;
    return wanted;
}

bool HttpRequestParser::hasPartialRequest() const
{
    return stage_ != Stage::Failed && (stage_ != Stage::RequestLine || buffer_.size() > pos_);
}

HttpRequest HttpRequestParser::takeRequest()
{
    HttpRequest request = std::move(request_);
    // A moved-from request keeps its plain members, such as minorVersion_, so a fresh one must
    // take its place before the next head is parsed.
    request_ = HttpRequest();
    return request;
}

HttpRequestParser::Result HttpRequestParser::fail(int status)
{
    // Failed has no way out: feed() drops further bytes and parse() keeps returning Error, since
    // after a malformed request nobody can tell where the next one starts.
    stage_ = Stage::Failed;
    errorStatus_ = status;
    buffer_.clear();
    pos_ = 0;
    scanned_ = 0;
    continueWanted_ = false;
    return Result::Error;
}

bool HttpRequestParser::nextLine(QByteArrayView& line)
{
    // scanned_ counts from pos_, so it stays right when compact() moves the data, and bytes
    // searched once aren't searched again: after 300 bytes without a line feed the next search
    // starts at pos_ + 300.
    const qsizetype end = buffer_.indexOf('\n', pos_ + scanned_);
    if (end < 0) {
        scanned_ = buffer_.size() - pos_;
        return false;
    }
    // The view points into buffer_, so it is good only until the next feed(), compact() or fail().
    line = QByteArrayView(buffer_).sliced(pos_, end - pos_);
    if (line.endsWith('\r'))
        line.chop(1);
    pos_ = end + 1;
    scanned_ = 0;
    return true;
}

// Dropping the front moves the rest down, so it waits until the used part is the larger one: 5000
// of 9000 bytes used moves 4000, while 5000 of 12000 is left alone. That keeps the copying below
// the bytes received.
void HttpRequestParser::compact()
{
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = 0;
    } else if (pos_ > 4096 && pos_ * 2 > buffer_.size()) {
        buffer_.remove(0, pos_);
        pos_ = 0;
    }
}

HttpRequestParser::Result HttpRequestParser::complete()
{
    stage_ = Stage::RequestLine;
    headBytes_ = 0;
    compact();
    return Result::Request;
}

HttpRequestParser::Result HttpRequestParser::parse()
{
    while (true) {
        const qsizetype available = buffer_.size() - pos_;
        switch (stage_) {
        case Stage::Failed:
            return Result::Error;
        case Stage::Done:
            return complete();
        case Stage::RequestLine:
        case Stage::Headers:
        case Stage::Trailers: {
            const qsizetype before = pos_;
            QByteArrayView line;
            if (!nextLine(line)) {
                // The unfinished line counts too, otherwise a line without end would never reach
                // the limit.
                if (headBytes_ + available > maxHeadBytes_)
                    return fail(431);
                compact();
                return Result::NeedMore;
            }
            // Skipped empty lines count as well, so an endless run of them ends in 431.
            headBytes_ += pos_ - before;
            if (headBytes_ > maxHeadBytes_)
                return fail(431);
            int status = 0;
            if (stage_ == Stage::RequestLine) {
                // An empty line before a request is tolerated.
                if (line.isEmpty())
                    break;
                status = parseRequestLine(line);
                if (status == 0)
                    stage_ = Stage::Headers;
            } else if (stage_ == Stage::Headers) {
                status = line.isEmpty() ? finishHead() : parseHeaderLine(line);
            } else if (line.isEmpty()) {
                stage_ = Stage::Done;
            } else if (line.indexOf(':') <= 0 || isBlank(line.front())) {
                status = 400;
            }
            if (status != 0)
                return fail(status);
            if (stage_ == Stage::Done)
                return complete();
            break;
        }
        case Stage::FixedBody:
        case Stage::ChunkData: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining_, available));
            request_.body_.append(QByteArrayView(buffer_).sliced(pos_, take));
            pos_ += take;
            remaining_ -= take;
            if (remaining_ > 0) {
                compact();
                return Result::NeedMore;
            }
            if (stage_ == Stage::FixedBody)
                return complete();
            stage_ = Stage::ChunkDataEnd;
            break;
        }
        case Stage::ChunkDataEnd: {
            if (available == 0)
                return Result::NeedMore;
            if (buffer_.at(pos_) == '\n') {
                pos_ += 1;
            } else if (buffer_.at(pos_) == '\r') {
                // Nothing is consumed while only the CR is here, so the next parse() looks at both
                // bytes together.
                if (available < 2)
                    return Result::NeedMore;
                if (buffer_.at(pos_ + 1) != '\n')
                    return fail(400);
                pos_ += 2;
            } else {
                return fail(400);
            }
            stage_ = Stage::ChunkSize;
            break;
        }
        case Stage::ChunkSize: {
            QByteArrayView line;
            if (!nextLine(line)) {
                // Beyond this even the carriage return cannot make the line short enough.
                if (available > kMaxChunkLine + 1)
                    return fail(400);
                compact();
                return Result::NeedMore;
            }
            if (const int status = parseChunkSize(line))
                return fail(status);
            break;
        }
        }
    }
}

int HttpRequestParser::parseRequestLine(QByteArrayView line)
{
    const qsizetype firstSpace = line.indexOf(' ');
    const qsizetype lastSpace = line.lastIndexOf(' ');
    // One blank alone means a part is missing. Taking the first and the last lets a target with
    // blanks such as "/a b" through to the loop below, which refuses it.
    if (firstSpace <= 0 || lastSpace == firstSpace)
        return 400;
    const QByteArrayView method = line.first(firstSpace);
    const QByteArrayView target = line.sliced(firstSpace + 1, lastSpace - firstSpace - 1);
    const QByteArrayView version = line.sliced(lastSpace + 1);

    if (version.size() != 8 || !version.startsWith("HTTP/") || version.at(6) != '.' || !isDigits(version.sliced(5, 1))
        || !isDigits(version.sliced(7, 1)))
        return 400;
    // Another major version (an HTTP/2 preface among them) is refused as such.
    if (version.at(5) != '1')
        return 505;
    if (!isToken(method) || target.isEmpty())
        return 400;
    for (char c : target) {
        if (uchar(c) <= 0x20 || uchar(c) == 0x7F)
            return 400;
    }

    request_.method_ = method.toByteArray();
    request_.target_ = target.toByteArray();
    request_.minorVersion_ = version.at(7) - '0';

    QByteArrayView pathAndQuery;
    if (target == "*") {
        if (method != "OPTIONS")
            return 400;
        request_.path_ = "*";
        return 0;
    }
    if (target.startsWith('/')) {
        pathAndQuery = target;
    } else {
        // Absolute form: the path after the authority.
        const qsizetype scheme = target.indexOf("://");
        // A target such as "host:443" has no scheme and is refused.
        if (scheme <= 0 || !isToken(target.first(scheme)))
            return 400;
        const QByteArrayView rest = target.sliced(scheme + 3);
        qsizetype end = 0;
        // With "host?x=1" in rest the authority ends at the question mark, giving path "/" and
        // query "x=1"; "host/a?b" goes on below as "/a?b".
        while (end < rest.size() && rest.at(end) != '/' && rest.at(end) != '?')
            ++end;
        if (end == 0)
            return 400;
        pathAndQuery = rest.sliced(end);
        if (pathAndQuery.isEmpty() || pathAndQuery.front() == '?') {
            request_.path_ = "/";
            if (!pathAndQuery.isEmpty())
                request_.query_ = pathAndQuery.sliced(1).toByteArray();
            return 0;
        }
    }
    const qsizetype question = pathAndQuery.indexOf('?');
    request_.path_ = (question < 0 ? pathAndQuery : pathAndQuery.first(question)).toByteArray();
    // A path that decodes to a NUL would name another file than it shows ("a.txt%00.jpg").
    if (request_.path_.contains("%00"))
        return 400;
    if (question >= 0)
        request_.query_ = pathAndQuery.sliced(question + 1).toByteArray();
    return 0;
}

int HttpRequestParser::parseHeaderLine(QByteArrayView line)
{
    // Folded continuation lines are obsolete and refused.
    if (isBlank(line.front()))
        return 400;
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return 400;
    const QByteArrayView name = line.first(colon);
    if (!isToken(name))
        return 400;
    const QByteArrayView value = trimBlanks(line.sliced(colon + 1));
    for (char c : value) {
        if ((uchar(c) < 0x20 && c != '\t') || uchar(c) == 0x7F)
            return 400;
    }
    request_.headers_.append({name.toByteArray(), value.toByteArray()});
    return 0;
}

int HttpRequestParser::finishHead()
{
    request_.keepAlive_ = request_.isHttp11() && !hasConnectionToken(request_.header("Connection"), "close");

    QByteArray length;
    bool hasLength = false;
    for (const HttpRequest::Header& field : request_.headers_) {
        if (field.first.compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        if (!isDigits(field.second) || (hasLength && field.second != length))
            return 400;
        length = field.second;
        hasLength = true;
    }
    const bool hasCoding = request_.hasHeader("Transfer-Encoding");
    if (hasCoding) {
        // header() joins repeated fields, so a second coding line gives "chunked, chunked" and
        // fails too. A length beside a coding is refused because the two could disagree on where
        // the body ends.
        if (hasLength || trimBlanks(request_.header("Transfer-Encoding")).compare("chunked", Qt::CaseInsensitive) != 0)
            return 400;
    }

    qint64 declared = 0;
    if (hasLength) {
        // Leading zeros go first so that they don't count as size: 0007 is 7. Fifteen digits then
        // fit qint64, and anything longer is too large without being converted.
        while (length.size() > 1 && length.front() == '0')
            length.remove(0, 1);
        if (length.size() > 15)
            return 413;
        declared = length.toLongLong();
        if (declared > maxBodyBytes_)
            return 413;
    }

    // Without a body there is nothing to hold back, so no interim answer is wanted.
    const bool bodyFollows = hasCoding || declared > 0;
    continueWanted_ = bodyFollows && request_.isHttp11()
        && trimBlanks(request_.header("Expect")).compare("100-continue", Qt::CaseInsensitive) == 0;

    headBytes_ = 0;
    if (hasCoding) {
        stage_ = Stage::ChunkSize;
    } else if (declared > 0) {
        remaining_ = declared;
        stage_ = Stage::FixedBody;
    } else {
        stage_ = Stage::Done;
    }
    return 0;
}

int HttpRequestParser::parseChunkSize(QByteArrayView line)
{
    if (line.size() > kMaxChunkLine)
        return 400;
    // Chunk extensions are dropped.
    const qsizetype semicolon = line.indexOf(';');
    const QByteArrayView digits = trimBlanks(semicolon < 0 ? line : line.first(semicolon));
    // Sixteen hex digits are exactly 64 bits, so the loop can't overflow; "1a" gives 1 * 16 + 10 =
    // 26.
    if (digits.isEmpty() || digits.size() > 16)
        return 400;
    quint64 size = 0;
    for (char c : digits) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 400;
        size = size * 16 + quint64(digit);
    }
    // Checked before any byte of the chunk is stored. With a limit of 100 and 80 bytes held, a
    // chunk of 15 hex, 21 bytes, is refused. Earlier chunks passed the same test, so the
    // difference can't turn negative, and a size that passes fits qint64.
    if (size > quint64(maxBodyBytes_ - request_.body_.size()))
        return 413;
    if (size == 0) {
        stage_ = Stage::Trailers;
        // The trailer gets the full head limit again.
        headBytes_ = 0;
        return 0;
    }
    remaining_ = qint64(size);
    stage_ = Stage::ChunkData;
    return 0;
}

} // namespace app
