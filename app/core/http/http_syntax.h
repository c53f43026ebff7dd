/*
 * Classifies single characters and trims or tests whole texts as views, copying nothing; the
 * whole-text tests refuse an empty text.
 */
#pragma once

#include <QByteArrayView>

#include <algorithm>
#include <string_view>

// The small pieces of HTTP/1.1 syntax that the request and the reply readers share.
namespace app::http_syntax {

inline bool isTokenChar(char c)
{
    // ASCII ranges are spelled out, so the result does not depend on the locale and bytes above
    // 127 are refused.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

inline bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

inline bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The result points into the caller's bytes; a text of blanks alone ends empty.
inline QByteArrayView trimBlanks(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

inline bool isDigits(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace app::http_syntax
