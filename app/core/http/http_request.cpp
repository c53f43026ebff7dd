/*
 * Looks up query values and header fields in a parsed request by scanning the stored bytes at each
 * call, without changing or caching anything.
 */
#include "core/http/http_request.h"

namespace app {

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QString HttpRequest::queryValue(QByteArrayView name) const
{
    if (query_.isEmpty())
        return {};
    // Pairs are split before decoding, so an encoded %26 or %3D stays part of its name or value;
    // for "a=1&a=2" the first value, 1, is returned.
    for (const QByteArray& pair : query_.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.first(equals);
        if (QByteArray::fromPercentEncoding(key) != name)
            continue;
        if (equals < 0)
            return QStringLiteral("");
        return QString::fromUtf8(QByteArray::fromPercentEncoding(pair.sliced(equals + 1)));
    }
    return {};
}

QByteArray HttpRequest::header(QByteArrayView name) const
{
    QByteArray joined;
    bool found = false;
    for (const Header& field : headers_) {
        if (!sameName(field.first, name))
            continue;
        // The flag rather than the text marks the first match, since a first value may be empty.
        if (found)
            joined += ", ";
        joined += field.second;
        found = true;
    }
    return joined;
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    for (const Header& field : headers_) {
        if (sameName(field.first, name))
            return true;
    }
    return false;
}

} // namespace app
