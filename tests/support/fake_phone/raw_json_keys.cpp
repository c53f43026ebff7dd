/*
 * Walks raw JSON text once, by recursive descent, and builds a tree that keeps object keys in the
 * order they were written. One position, passed by reference, moves forward through all the
 * helpers, so each one must leave it just behind what it consumed. Values of strings, numbers and
 * literals are stepped over and leave an empty node; only structure and keys are kept.
 */
#include "raw_json_keys.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace fakephone {

namespace {

void skipSpace(const QByteArray& text, int& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
}

// Reads a string token starting at its opening quote; returns its decoded text.
QString readString(const QByteArray& text, int& pos)
{
    // A backslash skips two bytes, so an escaped quote does not end the token. The brackets make
    // it a one-element array, a document Qt can parse, which decodes the escapes.
    const int start = pos;
    ++pos;
    while (pos < text.size() && text[pos] != '"')
        pos += text[pos] == '\\' ? 2 : 1;
    ++pos;
    const QByteArray token = "[" + text.mid(start, pos - start) + "]";
    return QJsonDocument::fromJson(token).array().at(0).toString();
}

} // namespace

RawJsonKeys RawJsonKeys::parse(const QByteArray& text)
{
    int pos = 0;
    return value(text, pos);
}

const RawJsonKeys& RawJsonKeys::member(const QString& key) const
{
    // Static because a reference is returned; lookups can be chained through missing keys.
    static const RawJsonKeys none;
    const int index = m_keys.indexOf(key);
    return index < 0 ? none : m_members[index];
}

RawJsonKeys RawJsonKeys::value(const QByteArray& text, int& pos)
{
    RawJsonKeys node;
    skipSpace(text, pos);
    if (pos >= text.size())
        return node;
    const char c = text[pos];
    if (c == '{') {
        ++pos;
        while (true) {
            skipSpace(text, pos);
            if (pos >= text.size() || text[pos] == '}') {
                ++pos;
                break;
            }
            if (text[pos] == ',') {
                ++pos;
                continue;
            }
            const QString key = readString(text, pos);
            skipSpace(text, pos);
            ++pos; // ':'
            node.m_keys.append(key);
            node.m_members.append(value(text, pos));
        }
    } else if (c == '[') {
        ++pos;
        while (true) {
            skipSpace(text, pos);
            if (pos >= text.size() || text[pos] == ']') {
                ++pos;
                break;
            }
            if (text[pos] == ',') {
                ++pos;
                continue;
            }
            node.m_items.append(value(text, pos));
        }
    } else if (c == '"') {
        readString(text, pos);
    } else {
        // Stops before the delimiter, which the enclosing loop still has to see.
        while (pos < text.size() && text[pos] != ',' && text[pos] != '}' && text[pos] != ']')
            ++pos;
    }
    return node;
}

} // namespace fakephone
