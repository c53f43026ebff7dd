#pragma once

#include "app_export.h"

#include <QByteArrayView>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>

#include <vector>

namespace app::json {

// Reads JSON text one token at a time, without building a tree, so a large document can be
// decoded straight into its records. It takes only text that Qt's reader takes too and gives
// the values Qt's reader gives (numbers, escapes, surrogates, raw control characters). Some
// text Qt's reader lets through it refuses: numbers like ".5" or "1.", unknown escapes,
// reals too small for a normal double, very long numbers, texts that begin with U+FEFF,
// nesting deeper than 512. A caller
// that must give Qt's verdict on such text reads it again with Qt's reader.
//
// The text is not copied: it must outlive the reader.
class APP_EXPORT JsonPullReader {
public:
    enum class Token : quint8 {
        Error,
        End, // after the one top-level value and trailing white space
        BeginObject,
        EndObject,
        BeginArray,
        EndArray,
        Key, // a member's name; its value follows
        String,
        Number,
        Bool,
        Null,
    };

    explicit JsonPullReader(QByteArrayView json);

    // The next token. Error and End stay once reached.
    Token next();
    Token token() const { return token_; }

    // After Key or String: the text between the quotes as it is stored, escapes not decoded.
    // Equal stored texts give equal decoded texts, so it can key a table of decoded ones.
    QByteArrayView rawText() const { return raw_; }
    bool textHasEscapes() const { return escaped_; }
    // The decoded text.
    QString text() const;
    // Whether the decoded text equals `latin1`, without decoding it.
    bool textEquals(QLatin1StringView latin1) const;

    // After Number: whether its value is whole and fits 64 bits (Qt stores those as integers,
    // "1e2" and "-0.0" too); the value either way as a real.
    bool isInteger() const { return isInteger_; }
    qint64 integer() const { return integer_; }
    double real() const { return real_; }
    // After Bool.
    bool boolean() const { return boolean_; }

    // The value that starts with the current token, as Qt's reader gives it: a scalar
    // as it is, a list or an object read to its end (then the current token is its end).
    // Undefined when the current token starts no value or the value is damaged.
    QJsonValue value();
    // Reads past the list or object that the current token opens; other tokens are one
    // value already. False when the text is damaged.
    bool skip();
    // The same, but it looks only for where the list or object ends (brackets outside
    // strings), many times faster: for a part whose text the caller checks when it reads it
    // later with a reader of its own. False when the text ends first.
    bool skipUnchecked();

    // Byte offset of the current token's first character, and of the first byte after it.
    qsizetype tokenOffset() const { return tokenStart_; }
    qsizetype offset() const { return pos_; }
    // After Error: where and why.
    qsizetype errorOffset() const { return errorOffset_; }
    QString errorString() const;

private:
    enum class Expect : quint8 { Value, FirstKeyOrEnd, FirstValueOrEnd, Colon, AfterValue, Done };
    enum class Problem : quint8 { None, Unexpected, Unterminated, Utf8, Escape, Mark, Number, Depth, Garbage };

    Token fail(Problem problem, qsizetype at);
    Token readValue();
    Token readString(Token kind);
    Token readNumber();
    Token readLiteral(const char* word, qsizetype length, Token kind, bool flag);
    Token closeContainer(Token kind);
    void skipSpace();

    const char* begin_;
    const char* end_;
    qsizetype pos_ = 0;
    qsizetype tokenStart_ = 0;
    Expect expect_ = Expect::Value;
    Token token_ = Token::Null;
    Problem problem_ = Problem::None;
    qsizetype errorOffset_ = -1;
    // One entry per open container: true for an object.
    std::vector<bool> open_;

    QByteArrayView raw_;
    bool escaped_ = false;
    bool isInteger_ = false;
    bool boolean_ = false;
    qint64 integer_ = 0;
    double real_ = 0;
};

} // namespace app::json
