#include "core/text_case.h"

#include <algorithm>

namespace app {

namespace {

bool isAsciiUpper(char16_t c) { return char16_t(c - u'A') < 26; }

// Whether the code unit at i (with its partner when it starts a pair) changes.
bool changesAt(const char16_t* s, qsizetype i, qsizetype n)
{
    const char16_t c = s[i];
    if (c < 0x80)
        return isAsciiUpper(c);
    if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
        const char32_t ucs4 = QChar::surrogateToUcs4(c, s[i + 1]);
        return QChar::toLower(ucs4) != ucs4;
    }
    // QChar leaves the special-cased "İ" alone; the text form does not.
    return c == u'\u0130' || QChar::toLower(char32_t(c)) != c;
}

// Lowers the units in place; false (with the units half done) where the length would change.
bool lowerInPlace(char16_t* s, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            if (isAsciiUpper(c))
                s[i] = char16_t(c + 32);
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s[i + 1])) {
            const char32_t lowered = QChar::toLower(QChar::surrogateToUcs4(c, s[i + 1]));
            if (!QChar::requiresSurrogates(lowered))
                return false;
            s[i] = QChar::highSurrogate(lowered);
            s[i + 1] = QChar::lowSurrogate(lowered);
            ++i;
            continue;
        }
        // Like Qt, a text that changes loses its unpaired surrogates.
        if (QChar::isSurrogate(c)) {
            s[i] = QChar::ReplacementCharacter;
            continue;
        }
        // The one unconditional lower case that grows: "İ" becomes "i" and a combining dot.
        if (c == u'\u0130')
            return false;
        const char32_t lowered = QChar::toLower(char32_t(c));
        if (QChar::requiresSurrogates(lowered))
            return false;
        s[i] = char16_t(lowered);
    }
    return true;
}

bool lowerUnit(char16_t c, char16_t& out)
{
    if (c < 0x80) {
        out = char16_t(c + (isAsciiUpper(c) ? 32 : 0));
        return true;
    }
    if (QChar::isSurrogate(c) || c == u'\u0130')
        return false;
    const char32_t lowered = QChar::toLower(char32_t(c));
    out = char16_t(lowered);
    return !QChar::requiresSurrogates(lowered);
}

// The lower case unit by unit, which is the whole rule for a text without surrogates and
// without "İ": eight units at a time, an ASCII block without a branch. False for the others
// (`out` then holds junk).
bool lowerUnitByUnit(const char16_t* in, qsizetype n, char16_t* out)
{
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        char16_t any = 0;
        for (int k = 0; k < 8; ++k)
            any |= in[i + k];
        if (any < 0x80) {
            for (int k = 0; k < 8; ++k)
                out[i + k] = char16_t(in[i + k] + (isAsciiUpper(in[i + k]) ? 32 : 0));
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            if (!lowerUnit(in[i + k], out[i + k]))
                return false;
        }
    }
    for (; i < n; ++i) {
        if (!lowerUnit(in[i], out[i]))
            return false;
    }
    return true;
}

} // namespace

QString lowerCased(const QString& text)
{
    const char16_t* source = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    qsizetype first = 0;
    while (first < n && !changesAt(source, first, n))
        ++first;
    if (first == n)
        return text;
    QString lower = text;
    char16_t* units = reinterpret_cast<char16_t*>(lower.data());
    return lowerInPlace(units + first, n - first) ? lower : text.toLower();
}

qsizetype writeLowerCased(char16_t* out, const QString& text)
{
    const char16_t* source = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    if (lowerUnitByUnit(source, n, out))
        return n;
    // One pass with a branch-free step for ASCII, the bulk of every tag.
    qsizetype i = 0;
    bool changed = false;
    while (i < n) {
        const char16_t c = source[i];
        if (c >= 0x80)
            break;
        const bool upper = isAsciiUpper(c);
        changed |= upper;
        out[i++] = char16_t(c | (char16_t(upper) << 5));
    }
    if (i == n)
        return n;
    std::copy(source + i, source + n, out + i);
    // Like Qt, only what follows the first change loses its unpaired surrogates.
    if (!changed) {
        while (i < n && !changesAt(out, i, n))
            ++i;
    }
    return i == n || lowerInPlace(out + i, n - i) ? n : -1;
}

QStringView lowerCasedInto(const QString& text, LowerCaseBuffer& buffer, QString& longer)
{
    buffer.resize(text.size());
    const qsizetype written = writeLowerCased(buffer.data(), text);
    if (written >= 0)
        return QStringView(buffer.data(), written);
    longer = lowerCased(text);
    return longer;
}

} // namespace app
