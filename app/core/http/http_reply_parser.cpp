/*
 * Turns the bytes of one HTTP reply into a status, headers and body pieces, however the input is
 * cut up. feed() drives a state machine: feedHead() gathers bytes in line_ until the empty line,
 * parseHead() checks them and picks how the body is framed, and the body is then counted by
 * length, decoded by feedChunked() or passed on until the peer closes. Interim replies leave the
 * machine in the head state. A failure is final, and endOfInput() must be called at the close
 * because only it can complete a body without a declared end.
 */
#include "core/http/http_reply_parser.h"

#include "core/http/http_syntax.h"

#include <algorithm>
#include <optional>

using namespace Qt::StringLiterals;

namespace app {

namespace {

using namespace http_syntax;

// Control characters other than a tab never belong in a head; a bare CR could split it.
bool hasControl(QByteArrayView text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // pass for a control character.
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

// The comma-separated items of a list header, lower-case, empty ones dropped.
QList<QByteArray> listItems(QByteArrayView value)
{
    QList<QByteArray> items;
    for (const QByteArrayView item : value.toByteArray().split(',')) {
        const QByteArrayView clean = trimBlanks(item);
        if (!clean.isEmpty())
            items.append(clean.toByteArray().toLower());
    }
    return items;
}

} // namespace

HttpReplyParser::HttpReplyParser(bool bodyless) : bodyless_(bodyless) {}

// The first field of that name wins and repeated ones are not joined. The comparison is exact, so
// it relies on the lower-case names parseHead() stores, and nothing is found until a final head
// has been accepted.
QByteArray HttpReplyParser::header(QByteArrayView lowerName) const
{
    for (const auto& [name, value] : headers_) {
        if (name == lowerName)
            return value;
    }
    return {};
}

void HttpReplyParser::fail(const QString& reason)
{
    if (state_ == State::failed)
        return;
    state_ = State::failed;
    keepAlive_ = false;
    error_ = reason;
}

qsizetype HttpReplyParser::feed(QByteArrayView data, const std::function<void(QByteArrayView)>& body)
{
    qsizetype used = 0;
    while (used < data.size() && (state_ == State::head || state_ == State::body)) {
        started_ = true;
        const QByteArrayView rest = data.sliced(used);
        if (state_ == State::head) {
            used += feedHead(rest);
            if (state_ != State::head)
                return used; // the caller looks at the head first
            continue;
        }
        switch (bodyKind_) {
        case Body::length: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining_, rest.size()));
            body(rest.first(take));
            remaining_ -= take;
            used += take;
            if (remaining_ == 0)
                state_ = State::done;
            break;
        }
        case Body::toClose:
            body(rest);
            used += rest.size();
            break;
        case Body::chunked:
            used += feedChunked(rest, body);
            break;
        case Body::none:
            state_ = State::done;
            break;
        }
        if (state_ == State::done)
            return used;
    }
    return used;
}

qsizetype HttpReplyParser::feedHead(QByteArrayView data)
{
    qsizetype skipped = 0;
    // Empty lines before a status line are tolerated.
    while (line_.isEmpty() && skipped < data.size() && (data[skipped] == '\r' || data[skipped] == '\n'))
        ++skipped;
    data = data.sliced(skipped);
    const qsizetype before = line_.size();
    // No more than maxHeadBytes is ever stored, so a peer that never ends its head can't grow the
    // buffer past 64 KiB.
    const qsizetype room = maxHeadBytes - before;
    line_.append(data.first(std::min(room, data.size())));
    // The head ends with an empty line: LF, optional CR, LF.
    qsizetype end = -1;
    // The end mark may be split between two calls. It is at most three bytes, so stepping back two
    // finds it: if the buffer ended in LF CR, that LF sits at before - 2 and the new LF completes
    // the mark.
    for (qsizetype i = std::max<qsizetype>(0, before - 2); i < line_.size(); ++i) {
        if (line_[i] != '\n')
            continue;
        if (i + 1 < line_.size() && line_[i + 1] == '\n') {
            end = i + 2;
            break;
        }
        if (i + 2 < line_.size() && line_[i + 1] == '\r' && line_[i + 2] == '\n') {
            end = i + 3;
            break;
        }
    }
    if (end < 0) {
        if (line_.size() >= maxHeadBytes)
            fail(u"Der Kopf der Antwort ist zu groß."_s);
        return skipped + data.size();
    }
    line_.truncate(end);
    // Of this call's bytes only those up to the end mark are used. With 40 bytes buffered before
    // and the head ending at 100, 60 were taken, plus any skipped line breaks; the rest belongs to
    // the body or the next head.
    const qsizetype taken = skipped + (end - before);
    if (!parseHead())
        return taken;
    line_.clear();
    return taken;
}

bool HttpReplyParser::parseHead()
{
    // The views point into line_, so it may be cleared only after the last use of lines.
    QList<QByteArrayView> lines;
    {
        qsizetype from = 0;
        const QByteArrayView head(line_);
        while (from < head.size()) {
            const qsizetype at = head.indexOf('\n', from);
            QByteArrayView line = head.sliced(from, at - from);
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty())
                lines.append(line);
            from = at + 1;
        }
    }
    if (lines.size() > maxHeaderLines + 1) {
        fail(u"Die Antwort hat zu viele Kopfzeilen."_s);
        return false;
    }
    // "HTTP/1.x 200 reason"
    const QByteArrayView statusLine = lines.value(0);
    // Both prefixes are nine characters long, so the code sits at 9 to 11. "HTTP/1.1 200" is
    // exactly 12 long and passes without a reason; in "HTTP/1.1 2000" the character at 12 is no
    // blank and the line is refused.
    const bool version11 = statusLine.startsWith("HTTP/1.1 ");
    if ((!version11 && !statusLine.startsWith("HTTP/1.0 ")) || statusLine.size() < 12 || hasControl(statusLine)
        || !isDigits(statusLine.sliced(9, 3))
        || (statusLine.size() > 12 && statusLine[12] != ' ')) {
        fail(u"Die Statuszeile der Antwort ist ungültig."_s);
        return false;
    }
    const int status = statusLine.sliced(9, 3).toInt();
    if (status < 100) {
        fail(u"Die Statuszeile der Antwort ist ungültig."_s);
        return false;
    }

    QList<std::pair<QByteArray, QByteArray>> headers;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        const QByteArrayView name = colon > 0 ? line.first(colon) : QByteArrayView();
        const QByteArrayView value = colon > 0 ? trimBlanks(line.sliced(colon + 1)) : QByteArrayView();
        // A folded line (leading space) is refused like any other malformed one.
        if (!isToken(name) || hasControl(value)) {
            fail(u"Eine Kopfzeile der Antwort ist ungültig."_s);
            return false;
        }
        headers.append({name.toByteArray().toLower(), value.toByteArray()});
    }

    if (status < 200) {
        if (status == 101) {
            fail(u"Ein Protokollwechsel (HTTP 101) wird nicht unterstützt."_s);
            return false;
        }
        // An interim reply: the real one follows, unless the peer only sends these.
        if (++interim_ > maxInterimReplies) {
            fail(u"Die Antwort besteht nur aus Zwischenantworten."_s);
            return false;
        }
        line_.clear();
        return true;
    }

    bool close = !version11;
    std::optional<QByteArray> length;
    QList<QByteArray> codings;
    // Kept apart from codings because an empty field adds no item yet must still be refused.
    bool hasCodings = false;
    for (const auto& [name, value] : headers) {
        if (name == "connection") {
            for (const QByteArray& item : listItems(value)) {
                if (item == "close")
                    close = true;
                else if (item == "keep-alive" && !version11)
                    close = false;
            }
        } else if (name == "content-length") {
            // An empty value becomes "x" so that it fails the digit test instead of counting as no
            // length at all. Repeated values are accepted when they are the same text: "5, 5"
            // gives 5, but "5, 05" fails.
            for (const QByteArray& item : listItems(value.isEmpty() ? QByteArray("x") : value)) {
                // Eighteen digits stay below the qint64 limit of about 9.2e18, so toLongLong()
                // further down can't overflow.
                const bool digits = item.size() <= 18 && isDigits(item);
                if (!digits || (length && *length != item)) {
                    fail(u"Die Content-Length der Antwort ist ungültig."_s);
                    return false;
                }
                length = item;
            }
        } else if (name == "transfer-encoding") {
            hasCodings = true;
            codings += listItems(value);
        }
    }
    if (hasCodings) {
        if (codings != QList<QByteArray>{"chunked"} || !version11) {
            fail(u"Die Übertragungskodierung „%1“ der Antwort wird nicht unterstützt."_s.arg(
                QString::fromLatin1(codings.join(", "))));
            return false;
        }
        // Both at once is how replies are smuggled past a reader.
        if (length) {
            fail(u"Die Antwort hat zugleich eine Content-Length und eine Übertragungskodierung."_s);
            return false;
        }
    }

    status_ = status;
    headers_ = std::move(headers);
    keepAlive_ = !close;
    contentLength_ = length ? length->toLongLong() : -1;
    // This test comes first because such replies may still declare a length: a HEAD reply with
    // Content-Length 500 reports 500 in contentLength_ but waits for no body.
    if (bodyless_ || status == 204 || status == 304) {
        bodyKind_ = Body::none;
        state_ = State::done;
    } else if (hasCodings) {
        bodyKind_ = Body::chunked;
        chunk_ = Chunk::size;
        state_ = State::body;
    } else if (length) {
        bodyKind_ = Body::length;
        remaining_ = contentLength_;
        state_ = remaining_ == 0 ? State::done : State::body;
    } else {
        bodyKind_ = Body::toClose;
        keepAlive_ = false;
        state_ = State::body;
    }
    return true;
}

// Each round handles what one chunk_ stage can use, and the position lives in members, so data may
// break off anywhere, even inside a size line or between CR and LF. The loop stops with the state,
// so bytes after the last trailer line are left untaken.
qsizetype HttpReplyParser::feedChunked(QByteArrayView data, const std::function<void(QByteArrayView)>& body)
{
    qsizetype used = 0;
    while (used < data.size() && state_ == State::body) {
        const QByteArrayView rest = data.sliced(used);
        switch (chunk_) {
        case Chunk::data: {
            const qsizetype take = qsizetype(std::min<qint64>(remaining_, rest.size()));
            body(rest.first(take));
            remaining_ -= take;
            used += take;
            if (remaining_ == 0) {
                chunk_ = Chunk::dataEnd;
                line_.clear();
            }
            break;
        }
        case Chunk::dataEnd: {
            const char c = rest[0];
            used += 1;
            if (c == '\r' && line_.isEmpty()) {
                // Here line_ only remembers that a CR was seen; a second CR finds it filled and
                // fails.
                line_ = "\r";
            } else if (c == '\n') {
                chunk_ = Chunk::size;
                line_.clear();
            } else {
                fail(u"Ein Chunk der Antwort endet nicht mit einem Zeilenende."_s);
            }
            break;
        }
        case Chunk::size:
        case Chunk::trailer: {
            const qsizetype newline = rest.indexOf('\n');
            const qsizetype take = newline < 0 ? rest.size() : newline + 1;
            line_.append(rest.first(take));
            used += take;
            // Checked before the line is complete, so a size line without end can't fill the
            // memory. The count includes the line break.
            if (chunk_ == Chunk::size && line_.size() > maxChunkLineBytes) {
                fail(u"Eine Chunk-Größe der Antwort ist ungültig."_s);
                break;
            }
            // The total runs over all trailer lines, since many short ones would pass a check of
            // each line.
            if (chunk_ == Chunk::trailer && (trailerBytes_ += take) > maxHeadBytes) {
                fail(u"Der Kopf der Antwort ist zu groß."_s);
                break;
            }
            if (newline < 0)
                break;
            if (chunk_ == Chunk::size) {
                parseChunkSize();
            } else {
                QByteArrayView line(line_);
                line.chop(1);
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.isEmpty())
                    state_ = State::done;
                line_.clear();
            }
            break;
        }
        }
    }
    return used;
}

bool HttpReplyParser::parseChunkSize()
{
    QByteArrayView line(line_);
    line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    // An extension after the semicolon is ignored: "1A;name=x" gives the digits 1A, which is 26
    // bytes.
    const qsizetype semicolon = line.indexOf(';');
    const QByteArrayView digits = trimBlanks(semicolon < 0 ? line : line.first(semicolon));
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    // Fifteen hex digits reach at most 2^60 - 1, which fits qint64. The digits are tested one by
    // one because the number conversion below would also take forms such as a sign or a 0x prefix.
    if (digits.isEmpty() || digits.size() > 15 || !std::all_of(digits.begin(), digits.end(), hex)
        || hasControl(line)) {
        fail(u"Eine Chunk-Größe der Antwort ist ungültig."_s);
        return false;
    }
    remaining_ = digits.toLongLong(nullptr, 16);
    line_.clear();
    if (remaining_ == 0) {
        chunk_ = Chunk::trailer;
        trailerBytes_ = 0;
    } else {
        chunk_ = Chunk::data;
    }
    return true;
}

void HttpReplyParser::endOfInput()
{
    if (state_ == State::body && bodyKind_ == Body::toClose) {
        state_ = State::done;
        return;
    }
    if (state_ == State::head || state_ == State::body)
        fail(started_ ? u"Die Antwort endete vorzeitig."_s : u"Die Verbindung endete ohne Antwort."_s);
}

} // namespace app
