/*
 * Walks JSON text as a state machine: expect_ says what may come next, and open_ records whether
 * each open container is an object or a list. next skips white space, checks the byte against that
 * state and lets a read method consume one token, which sets the state for the following call.
 * Strings are only checked and bounded there, and text decodes them on demand, while numbers are
 * converted at once. skip, skipUnchecked and value build on the current token and leave the reader
 * on the last token of what they passed. The first failure is kept, and next then returns Error
 * for good.
 */
#include "core/json/json_pull_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace app::json {

namespace {

// Qt's reader stops at the same depth a little later (1024).
constexpr qsizetype kDepthLimit = 512;
// Longer numbers are left to Qt's reader, whose real conversion is exact only so far.
constexpr qsizetype kNumberLengthLimit = 128;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The -1 lets readString refuse a bad escape; text relies on that check and combines the digits
// without testing them again.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool inRange(uchar c, uchar low, uchar high) { return c >= low && c <= high; }

// Length of the well-formed UTF-8 sequence at `p` (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0. Qt's reader refuses the others as well.
qsizetype utf8Length(const uchar* p, const uchar* end)
{
    const uchar c = p[0];
    qsizetype length = 0;
    uchar low = 0x80, high = 0xBF; // the bounds of the second byte
    if (inRange(c, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(c, 0xE0, 0xEF)) {
        // The second byte carries the special limits. After E0 a byte below A0 would be an
        // overlong form, and after ED one above 9F a surrogate. After F0 a byte below 90 would be
        // overlong, and after F4 one above 8F would lie beyond U+10FFFF.
        length = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (inRange(c, 0xF0, 0xF4)) {
        length = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // The length is tested first, so a sequence cut off by the end of the text is refused without
    // reading past it.
    if (end - p < length || !inRange(p[1], low, high))
        return 0;
    for (qsizetype i = 2; i < length; ++i) {
        if (!inRange(p[i], 0x80, 0xBF))
            return 0;
    }
    return length;
}

} // namespace

// Keeps only pointers into the text. Offsets count from its first byte, a skipped byte order mark
// included.
JsonPullReader::JsonPullReader(QByteArrayView json) : begin_(json.data()), end_(json.data() + json.size())
{
    // Qt's reader skips a byte order mark too.
    if (json.startsWith("\xEF\xBB\xBF"))
        pos_ = 3;
    open_.reserve(16);
}

void JsonPullReader::skipSpace()
{
    const qsizetype size = end_ - begin_;
    while (pos_ < size) {
        const char c = begin_[pos_];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            break;
        ++pos_;
    }
}

// Leaves pos_ where it is, so errorOffset_ can point into the middle of a token, as at a bad
// escape within a string.
JsonPullReader::Token JsonPullReader::fail(Problem problem, qsizetype at)
{
    problem_ = problem;
    errorOffset_ = at;
    token_ = Token::Error;
    return token_;
}

// Commas and colons are no tokens; they are consumed together with the token after them. The text
// {"a":1} gives BeginObject, Key, Number, EndObject and End.
JsonPullReader::Token JsonPullReader::next()
{
    if (token_ == Token::Error || token_ == Token::End)
        return token_;
    skipSpace();
    tokenStart_ = pos_;
    const qsizetype size = end_ - begin_;
    if (expect_ == Expect::Done) {
        if (pos_ < size)
            return fail(Problem::Garbage, pos_);
        token_ = Token::End;
        return token_;
    }
    // From here on there is a byte at pos_, which the cases below read without asking again.
    // Running out of text before the top-level value is closed is an error, an empty document
    // included.
    if (pos_ == size)
        return fail(Problem::Unterminated, pos_);
    const char c = begin_[pos_];
    switch (expect_) {
    case Expect::Value:
        // Qt's reader takes only a list or an object as the document.
        if (open_.empty() && c != '{' && c != '[')
            return fail(Problem::Unexpected, pos_);
        return readValue();
    case Expect::Colon:
        if (c != ':')
            return fail(Problem::Unexpected, pos_);
        // The token starts at the value and not at the colon, so tokenStart_ has to move; value
        // cuts the text of a list or object from there.
        ++pos_;
        skipSpace();
        tokenStart_ = pos_;
        if (pos_ == size)
            return fail(Problem::Unterminated, pos_);
        return readValue();
    // The closing bracket is accepted here only directly after the opening one. After a comma
    // another path runs, which demands a key or value, so {"a":1,} and [1,] are refused.
    case Expect::FirstKeyOrEnd:
        if (c == '}') {
            ++pos_;
            return closeContainer(Token::EndObject);
        }
        if (c != '"')
            return fail(Problem::Unexpected, pos_);
        return readString(Token::Key);
    case Expect::FirstValueOrEnd:
        if (c == ']') {
            ++pos_;
            return closeContainer(Token::EndArray);
        }
        return readValue();
    case Expect::AfterValue: {
        // open_ cannot be empty in this state: the document itself must be a list or object, and
        // closing that one moves to Done.
        const bool inObject = open_.back();
        if (c == (inObject ? '}' : ']')) {
            ++pos_;
            return closeContainer(inObject ? Token::EndObject : Token::EndArray);
        }
        if (c != ',')
            return fail(Problem::Unexpected, pos_);
        ++pos_;
        skipSpace();
        tokenStart_ = pos_;
        if (pos_ == size)
            return fail(Problem::Unterminated, pos_);
        if (!inObject)
            return readValue();
        if (begin_[pos_] != '"')
            return fail(Problem::Unexpected, pos_);
        return readString(Token::Key);
    }
    case Expect::Done:
        break;
    }
    return fail(Problem::Unexpected, pos_);
}

// The container is popped before the end token is handed out. At EndObject or EndArray, open_
// therefore holds just the containers around it, which skip uses to find its own end.
JsonPullReader::Token JsonPullReader::closeContainer(Token kind)
{
    open_.pop_back();
    expect_ = open_.empty() ? Expect::Done : Expect::AfterValue;
    token_ = kind;
    return token_;
}

// Needs a byte at pos_ that is not white space. Each successful branch sets expect_ for the next
// call; for a container that is the state that allows an empty one.
JsonPullReader::Token JsonPullReader::readValue()
{
    const char c = begin_[pos_];
    switch (c) {
    case '{':
    case '[':
        // Checked before the push, so 512 open containers are accepted and the next one is
        // refused.
        if (qsizetype(open_.size()) >= kDepthLimit)
            return fail(Problem::Depth, pos_);
        open_.push_back(c == '{');
        ++pos_;
        expect_ = c == '{' ? Expect::FirstKeyOrEnd : Expect::FirstValueOrEnd;
        token_ = c == '{' ? Token::BeginObject : Token::BeginArray;
        return token_;
    case '"':
        return readString(Token::String);
    case 't':
        return readLiteral("true", 4, Token::Bool, true);
    case 'f':
        return readLiteral("false", 5, Token::Bool, false);
    case 'n':
        return readLiteral("null", 4, Token::Null, false);
    default:
        if (c == '-' || isDigit(c))
            return readNumber();
        return fail(Problem::Unexpected, pos_);
    }
}

// The byte after the word is not looked at here. For "truex" this gives Bool, and the following
// next fails at the x, where it wants a comma or a closing bracket.
JsonPullReader::Token JsonPullReader::readLiteral(const char* word, qsizetype length, Token kind, bool flag)
{
    if (end_ - begin_ - pos_ < length || QByteArrayView(begin_ + pos_, length) != QByteArrayView(word, length))
        return fail(Problem::Unexpected, pos_);
    pos_ += length;
    boolean_ = flag;
    expect_ = Expect::AfterValue;
    token_ = kind;
    return token_;
}

// Finds the closing quote and checks everything on the way, without copying. Since a failure
// returns before raw_ and pos_ are set, or leaves the reader in Error, text can trust the stored
// bytes of a Key or String.
JsonPullReader::Token JsonPullReader::readString(Token kind)
{
    const uchar* const end = reinterpret_cast<const uchar*>(end_);
    const uchar* p = reinterpret_cast<const uchar*>(begin_ + pos_ + 1);
    const uchar* const start = p;
    bool escaped = false;
    for (;;) {
        // Plain bytes first; raw control characters are taken as they are, as Qt does.
        while (p != end && *p < 0x80 && *p != '"' && *p != '\\')
            ++p;
        if (p == end)
            return fail(Problem::Unterminated, pos_);
        if (*p == '"')
            break;
        if (*p == '\\') {
            escaped = true;
            // A backslash needs a byte after it before p[1] may be read.
            if (end - p < 2)
                return fail(Problem::Unterminated, pos_);
            switch (p[1]) {
            case '"':
            case '\\':
            case '/':
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                p += 2;
                break;
            case 'u':
                // Four hex digits are enough here; whether two escapes form a surrogate pair is
                // not checked.
                if (end - p < 6 || hexValue(p[2]) < 0 || hexValue(p[3]) < 0 || hexValue(p[4]) < 0 || hexValue(p[5]) < 0)
                    return fail(Problem::Escape, p - reinterpret_cast<const uchar*>(begin_));
                p += 6;
                break;
            default:
                // Qt's reader takes the character itself; such text is left to it.
                return fail(Problem::Escape, p - reinterpret_cast<const uchar*>(begin_));
            }
            continue;
        }
        const qsizetype length = utf8Length(p, end);
        if (length == 0)
            return fail(Problem::Utf8, p - reinterpret_cast<const uchar*>(begin_));
        p += length;
    }
    raw_ = QByteArrayView(reinterpret_cast<const char*>(start), p - start);
    // Qt keeps such a text as UTF-8 and drops the mark when it hands the text out, but a key
    // still counts with it: left to Qt.
    const bool escapedMark = raw_.size() >= 6 && raw_.startsWith("\\u")
        && QByteArrayView(raw_.data() + 2, 4).compare("feff", Qt::CaseInsensitive) == 0;
    if (raw_.startsWith("\xEF\xBB\xBF") || escapedMark)
        return fail(Problem::Mark, pos_);
    escaped_ = escaped;
    // Steps over the closing quote, which raw_ leaves out just like the opening one.
    pos_ = reinterpret_cast<const char*>(p) + 1 - begin_;
    expect_ = kind == Token::Key ? Expect::Colon : Expect::AfterValue;
    token_ = kind;
    return token_;
}

// Walks the JSON grammar by hand before converting, because from_chars alone would also take forms
// such as "1." that are refused here. Only the text found by this walk is converted, and pos_
// moves once the value is accepted.
JsonPullReader::Token JsonPullReader::readNumber()
{
    const qsizetype size = end_ - begin_;
    const qsizetype start = pos_;
    qsizetype p = pos_;
    if (begin_[p] == '-')
        ++p;
    // A leading zero ends the whole part. "01" reads as 0, and the following next refuses the 1.
    if (p < size && begin_[p] == '0') {
        ++p;
    } else if (p < size && isDigit(begin_[p])) {
        while (p < size && isDigit(begin_[p]))
            ++p;
    } else {
        return fail(Problem::Number, start);
    }
    // Gives the end of the fraction, p itself when there is no point, or -1 when no digit follows
    // the point.
    const qsizetype mantissaEnd = [&] {
        qsizetype at = p;
        if (at < size && begin_[at] == '.') {
            ++at;
            const qsizetype digits = at;
            while (at < size && isDigit(begin_[at]))
                ++at;
            if (at == digits)
                return qsizetype(-1);
        }
        return at;
    }();
    if (mantissaEnd < 0)
        return fail(Problem::Number, start);
    const bool fraction = mantissaEnd != p;
    p = mantissaEnd;
    bool exponent = false;
    if (p < size && (begin_[p] == 'e' || begin_[p] == 'E')) {
        exponent = true;
        ++p;
        if (p < size && (begin_[p] == '+' || begin_[p] == '-'))
            ++p;
        const qsizetype digits = p;
        while (p < size && isDigit(begin_[p]))
            ++p;
        if (p == digits)
            return fail(Problem::Number, start);
    }
    if (p - start > kNumberLengthLimit)
        return fail(Problem::Number, start);

    const char* first = begin_ + start;
    const char* last = begin_ + p;
    isInteger_ = false;
    // Plain whole numbers are parsed as 64-bit integers, so large ones keep digits a double would
    // lose. One that does not fit, such as 9223372036854775808, falls through to the real
    // conversion below.
    if (!fraction && !exponent) {
        qint64 whole = 0;
        const auto parsed = std::from_chars(first, last, whole);
        if (parsed.ec == std::errc() && parsed.ptr == last) {
            isInteger_ = true;
            integer_ = whole;
            real_ = double(whole);
        }
    }
    if (!isInteger_) {
        double d = 0;
        const auto parsed = std::from_chars(first, last, d, std::chars_format::general);
        // A number too large for a double, such as 1e400, ends here.
        if (parsed.ec != std::errc() || parsed.ptr != last || !std::isfinite(d))
            return fail(Problem::Number, start);
        // Qt's reader refuses a real that rounds to zero; subnormal ones are left to it.
        if (d != 0 && std::abs(d) < std::numeric_limits<double>::min())
            return fail(Problem::Number, start);
        // A zero result is accepted only when the mantissa has no digit but 0. The exponent is
        // left out of the search, since 0e5 is a true zero.
        if (d == 0) {
            for (const char* c = first; c != begin_ + mantissaEnd; ++c) {
                if (*c >= '1' && *c <= '9')
                    return fail(Problem::Number, start);
            }
        }
        // Qt stores a whole-valued real that fits 64 bits as an integer (-0.0 as 0).
        if (d >= -9.2233720368547758e18 && d < 9.2233720368547758e18 && d == std::trunc(d)) {
            // The upper bound, 2^63, is excluded because the cast could not hold it, while -2^63
            // fits. Thus 1e2 becomes the integer 100 and 1.5 stays a real. Setting real_ from the
            // integer turns -0.0 into 0.
            isInteger_ = true;
            integer_ = qint64(d);
            real_ = double(integer_);
        } else {
            real_ = d;
        }
    }
    pos_ = p;
    expect_ = Expect::AfterValue;
    token_ = Token::Number;
    return token_;
}

QString JsonPullReader::text() const
{
    if (!escaped_)
        return QString::fromUtf8(raw_);
    // Escapes and UTF-8 were checked when the token was read.
    QString result(raw_.size(), Qt::Uninitialized);
    // The buffer has one unit per stored byte, which is enough: a UTF-8 sequence of two or three
    // bytes gives one unit, one of four gives two, and an escape of two or six bytes gives one.
    char16_t* out = reinterpret_cast<char16_t*>(result.data());
    char16_t* const first = out;
    const uchar* p = reinterpret_cast<const uchar*>(raw_.data());
    const uchar* const end = p + raw_.size();
    while (p != end) {
        const uchar c = *p;
        if (c == '\\') {
            const uchar e = p[1];
            p += 2;
            switch (e) {
            case 'b': *out++ = 0x08; break;
            case 'f': *out++ = 0x0C; break;
            case 'n': *out++ = 0x0A; break;
            case 'r': *out++ = 0x0D; break;
            case 't': *out++ = 0x09; break;
            case 'u':
                // Each escape is one UTF-16 unit, as in Qt: a pair forms one character and a
                // lone surrogate stays as it is.
                *out++ = char16_t((hexValue(char(p[0])) << 12) | (hexValue(char(p[1])) << 8)
                                  | (hexValue(char(p[2])) << 4) | hexValue(char(p[3])));
                p += 4;
                break;
            // The quote, the backslash and the slash stand for themselves.
            default: *out++ = e; break;
            }
        } else if (c < 0x80) {
            *out++ = c;
            ++p;
        } else {
            char32_t code = 0;
            if (c < 0xE0) {
                // The bytes C3 A4 give 0xC0 | 0x24, which is U+00E4.
                code = ((c & 0x1F) << 6) | (p[1] & 0x3F);
                p += 2;
            } else if (c < 0xF0) {
                code = ((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
                p += 3;
            } else {
                code = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
                p += 4;
            }
            // Characters above U+FFFF need two UTF-16 units: U+1F600 becomes D83D DE00.
            if (code > 0xFFFF) {
                *out++ = QChar::highSurrogate(code);
                *out++ = QChar::lowSurrogate(code);
            } else {
                *out++ = char16_t(code);
            }
        }
    }
    // Cuts off the units that escapes and longer sequences left unused, then gives their memory
    // back.
    result.truncate(out - first);
    result.squeeze();
    return result;
}

// Pure ASCII without escapes is compared byte by byte and needs no allocation. Text with an escape
// or a byte from 0x80 up is decoded for the comparison.
bool JsonPullReader::textEquals(QLatin1StringView latin1) const
{
    if (escaped_)
        return text() == latin1;
    for (const char c : raw_) {
        if (uchar(c) >= 0x80)
            return text() == latin1; // UTF-8 and Latin-1 differ above ASCII
    }
    return raw_ == QByteArrayView(latin1.data(), latin1.size());
}

// On a Key it first moves to the value, so a caller can drop a whole member with one call. Scalars
// are already consumed by then.
bool JsonPullReader::skip()
{
    if (token_ == Token::Key)
        next();
    if (token_ == Token::BeginObject || token_ == Token::BeginArray) {
        // The number of containers around this one. In [[1],2] the outer list has depth 0; the
        // inner end leaves one container open and does not stop the loop.
        const qsizetype depth = qsizetype(open_.size()) - 1;
        while (next() != Token::Error) {
            if ((token_ == Token::EndObject || token_ == Token::EndArray) && qsizetype(open_.size()) == depth)
                break;
        }
    }
    return token_ != Token::Error;
}

// Objects and lists share one counter, so a wrong pairing such as [} is not noticed. Strings are
// still followed, because brackets inside them must not count.
bool JsonPullReader::skipUnchecked()
{
    if (token_ == Token::Key)
        next();
    if (token_ != Token::BeginObject && token_ != Token::BeginArray)
        return token_ != Token::Error;
    const qsizetype size = end_ - begin_;
    qsizetype depth = 1;
    // pos_ already stands behind the opening bracket, which is why depth starts at 1.
    qsizetype p = pos_;
    while (p < size) {
        const char c = begin_[p++];
        if (c == '"') {
            // An escape is passed as two bytes, so an escaped quote does not end the string.
            while (p < size && begin_[p] != '"')
                p += begin_[p] == '\\' ? 2 : 1;
            ++p;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                break;
        }
    }
    // p can run beyond the size when a string is not closed, hence the min for the error offset.
    // fail returns Error, so the result is false.
    if (depth != 0 || p > size)
        return fail(Problem::Unterminated, std::min(p, size)) != Token::Error;
    pos_ = p;
    // The kind of end token comes from open_, not from the byte found. tokenStart_ still marks the
    // opening bracket.
    return closeContainer(open_.back() ? Token::EndObject : Token::EndArray) != Token::Error;
}

// Scalars come from the fields that next filled. Tokens that start no value, such as EndArray or
// End, give Undefined and move nothing.
QJsonValue JsonPullReader::value()
{
    if (token_ == Token::Key)
        next();
    switch (token_) {
    case Token::String:
        return QJsonValue(text());
    case Token::Number:
        return isInteger_ ? QJsonValue(integer_) : QJsonValue(real_);
    case Token::Bool:
        return QJsonValue(boolean_);
    case Token::Null:
        return QJsonValue(QJsonValue::Null);
    case Token::BeginObject:
    case Token::BeginArray: {
        // The checked text of one list or object; Qt builds it as it would inside the document.
        const qsizetype start = tokenStart_;
        // Start and kind are kept before skip, which moves tokenStart_ and token_ on to the
        // closing bracket.
        const bool object = token_ == Token::BeginObject;
        if (!skip())
            return QJsonValue(QJsonValue::Undefined);
        // fromRawData does not copy the bytes, so the array must not outlive the text; here it
        // lasts only for the parse.
        const QJsonDocument document
            = QJsonDocument::fromJson(QByteArray::fromRawData(begin_ + start, pos_ - start));
        if (object ? !document.isObject() : !document.isArray())
            return QJsonValue(QJsonValue::Undefined);
        return object ? QJsonValue(document.object()) : QJsonValue(document.array());
    }
    default:
        break;
    }
    return QJsonValue(QJsonValue::Undefined);
}

// Empty as long as nothing has failed.
QString JsonPullReader::errorString() const
{
    switch (problem_) {
    case Problem::None:
        break;
    case Problem::Unexpected:
        return QStringLiteral("Unerwartetes Zeichen");
    case Problem::Unterminated:
        return QStringLiteral("Der Text endet vorzeitig");
    case Problem::Utf8:
        return QStringLiteral("Ungültige UTF-8-Folge");
    case Problem::Escape:
        return QStringLiteral("Ungültige Escape-Folge");
    case Problem::Number:
        return QStringLiteral("Ungültige oder nicht darstellbare Zahl");
    case Problem::Mark:
        return QStringLiteral("Text beginnt mit U+FEFF");
    case Problem::Depth:
        return QStringLiteral("Zu tief verschachtelt");
    case Problem::Garbage:
        return QStringLiteral("Zeichen nach dem Ende des Dokuments");
    }
    return {};
}

} // namespace app::json
