#include "core/json/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <type_traits>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace app {

namespace {

// Every fresh 4 KiB page costs a fault, and on some virtual machines a slow one; a large
// buffer that is written front to back asks for huge pages instead.
constexpr qsizetype hugePageAdviceBytes = 4 * 1024 * 1024;

void adviseHugePages([[maybe_unused]] QByteArray& buffer)
{
#ifdef Q_OS_LINUX
    constexpr quintptr huge = 2 * 1024 * 1024;
    const auto start = reinterpret_cast<quintptr>(buffer.data());
    const quintptr begin = (start + huge - 1) & ~(huge - 1);
    const quintptr end = (start + static_cast<quintptr>(buffer.capacity())) & ~(huge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE); // only advice: failure is fine
#endif
}

} // namespace

JsonWriter::JsonWriter(qsizetype reserve)
{
    if (reserve > 0)
        out_.reserve(reserve);
    if (reserve >= hugePageAdviceBytes)
        adviseHugePages(out_);
}

void JsonWriter::separate()
{
    if (needComma_)
        out_.append(',');
    needComma_ = true;
}

void JsonWriter::beginObject()
{
    separate();
    out_.append('{');
    needComma_ = false;
}

void JsonWriter::endObject()
{
    out_.append('}');
    needComma_ = true;
    handOverFullPiece();
}

void JsonWriter::beginArray()
{
    separate();
    out_.append('[');
    needComma_ = false;
}

void JsonWriter::endArray()
{
    out_.append(']');
    needComma_ = true;
    handOverFullPiece();
}

void JsonWriter::streamTo(std::function<void(QByteArrayView)> sink, qsizetype pieceBytes)
{
    sink_ = std::move(sink);
    pieceBytes_ = pieceBytes;
    // Room for a piece and the value that completes it, so the buffer hardly ever grows.
    out_.reserve(std::max(out_.size(), pieceBytes + pieceBytes / 4));
    handOverFullPiece();
}

void JsonWriter::flush()
{
    if (!sink_ || out_.isEmpty())
        return;
    sink_(QByteArrayView(out_));
    out_.resize(0); // keeps the buffer
}

void JsonWriter::key(QLatin1StringView name)
{
    separate();
    writeLatin1(name);
    out_.append(':');
    needComma_ = false;
}

void JsonWriter::key(const QString& name)
{
    separate();
    writeString(name);
    out_.append(':');
    needComma_ = false;
}

void JsonWriter::null()
{
    separate();
    out_.append("null", 4);
}

void JsonWriter::value(bool v)
{
    separate();
    if (v)
        out_.append("true", 4);
    else
        out_.append("false", 5);
}

void JsonWriter::value(qint64 v)
{
    separate();
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out_.append(buffer, result.ptr - buffer);
}

namespace {

// The shortest digits that read back as the same double (round-trip shortest form), laid
// out by magnitude: plain decimals from 1e-7 up to 1e21 (".0" on integral values), the
// exponent form outside. Plain to_chars would switch to "1e+05" or "1e-04" on length alone.
qsizetype formatReal(double v, char* out)
{
    char sci[32];
    const auto result = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    const char* p = sci;
    char* o = out;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p) {
        if (*p != '.')
            digits[count++] = *p;
    }
    ++p; // 'e'
    const bool negativeExponent = *p == '-';
    ++p; // sign
    int exponent = 0;
    std::from_chars(p, result.ptr, exponent);
    if (negativeExponent)
        exponent = -exponent;
    const int point = exponent + 1; // digits before the decimal point
    if (point >= count && point <= 21) {
        o = std::copy(digits, digits + count, o);
        o = std::fill_n(o, point - count, '0');
        *o++ = '.';
        *o++ = '0';
    } else if (point > 0 && point <= 21) {
        o = std::copy(digits, digits + point, o);
        *o++ = '.';
        o = std::copy(digits + point, digits + count, o);
    } else if (point > -6 && point <= 0) {
        *o++ = '0';
        *o++ = '.';
        o = std::fill_n(o, -point, '0');
        o = std::copy(digits, digits + count, o);
    } else {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            o = std::copy(digits + 1, digits + count, o);
        }
        *o++ = 'e';
        *o++ = exponent < 0 ? '-' : '+';
        o = std::to_chars(o, o + 4, exponent < 0 ? -exponent : exponent).ptr;
    }
    return o - out;
}

} // namespace

void JsonWriter::value(double v)
{
    if (!std::isfinite(v)) {
        null();
        return;
    }
    separate();
    char buffer[48];
    out_.append(buffer, formatReal(v, buffer));
}

void JsonWriter::value(const QString& v)
{
    separate();
    writeString(v);
}

void JsonWriter::value(QLatin1StringView v)
{
    separate();
    writeLatin1(v);
}

void JsonWriter::rawValue(const QByteArray& json)
{
    separate();
    out_.append(json);
    handOverFullPiece();
}

void JsonWriter::stringList(const QStringList& values)
{
    beginArray();
    for (const QString& v : values)
        value(v);
    endArray();
}

// UTF-16 (or Latin-1) to escaped UTF-8 in one pass; this is the hot loop of saving a big library.
template<typename Char>
static void appendEscaped(QByteArray& out, const Char* s, qsizetype size)
{
    static const char hex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    // Worst case: 6 bytes per unit (\u00XX); grow once, then shrink to what was written.
    out.resize(start + 2 + size * 6);
    char* p = out.data() + start;
    *p++ = '"';
    const Char* end = s + size;
    while (s < end) {
        const char16_t c = static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(*s++));
        if (c < 0x80) {
            if (c >= 0x20 && c != u'"' && c != u'\\') {
                *p++ = static_cast<char>(c);
                continue;
            }
            *p++ = '\\';
            switch (c) {
            case u'"': *p++ = '"'; break;
            case u'\\': *p++ = '\\'; break;
            case u'\n': *p++ = 'n'; break;
            case u'\r': *p++ = 'r'; break;
            case u'\t': *p++ = 't'; break;
            case u'\b': *p++ = 'b'; break;
            case u'\f': *p++ = 'f'; break;
            default:
                *p++ = 'u';
                *p++ = '0';
                *p++ = '0';
                *p++ = hex[c >> 4];
                *p++ = hex[c & 0xF];
            }
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c < 0xDC00 && s < end && char16_t(*s) >= 0xDC00 && char16_t(*s) < 0xE000) {
            const char32_t cp = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(char16_t(*s++)) - 0xDC00);
            *p++ = static_cast<char>(0xF0 | (cp >> 18));
            *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (c >= 0xD800 && c < 0xE000) {
            // A lone surrogate has no UTF-8 form; write the replacement character.
            *p++ = static_cast<char>(0xEF);
            *p++ = static_cast<char>(0xBF);
            *p++ = static_cast<char>(0xBD);
        } else {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    *p++ = '"';
    out.resize(p - out.constData());
}

void JsonWriter::writeString(QStringView text) { appendEscaped(out_, text.utf16(), text.size()); }

void JsonWriter::writeLatin1(QLatin1StringView text) { appendEscaped(out_, text.data(), text.size()); }

} // namespace app
