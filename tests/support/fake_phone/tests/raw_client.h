// A raw HTTP/1.1 client over one socket, for talking to the fake phone without any
// application code. Waits spin the event loop, since the phone runs in the same thread.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QTcpSocket>
#include <QTest>

#include <optional>
#include <ostream>

// Readable failure messages for the violation lists.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace fakephone::testing {

using Headers = QList<QPair<QByteArray, QByteArray>>;

// get() and post() send these unless the caller passes another list; an empty list sends the
// request without them.
inline const Headers pinHeaders{{"x-zorviks-pin", "4711"}};
// Upper limit in milliseconds for one wait. Waits end as soon as their condition holds, so raising
// it doesn't slow down passing tests.
inline constexpr int waitMs = 30000;

// Status 0 stands for no reply at all: get() and post() return a default RawReply when reply()
// comes back empty.
struct RawReply {
    int status = 0;
    Headers headers;
    QByteArray body;
    // Compares names exactly, and parse() stores them in lower case, so ask for "content-type",
    // not "Content-Type". For a repeated header the first one received wins; a missing one gives
    // an empty array.
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key == name)
                return value;
        return {};
    }
    // A body that isn't a JSON object gives an empty object, and error() then gives an empty
    // string.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString error() const { return json().value(QStringLiteral("error")).toString(); }
};

// Members in the given order; Qt's own writer would sort them.
inline QByteArray ordered(const QList<QPair<QString, QJsonValue>>& members)
{
    QByteArray text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1)
            text += ',';
        // QJsonDocument holds an array or an object, not a bare value, so name and value are each
        // wrapped in a one-element array for Qt to escape, and the brackets are cut off again:
        // [120] becomes 120.
        const QByteArray name = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
        const QByteArray item = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        text += name.mid(1, name.size() - 2) + ':' + item.mid(1, item.size() - 2);
    }
    return text + "}";
}

struct SongText {
    SongText(QString id, QString path, qint64 size = 0, int external = 0, QString playCountMaster = QStringLiteral("pc"),
             QString songTitle = QStringLiteral("Titel"), QList<QPair<QString, QJsonValue>> more = {})
        : sourceId(std::move(id)), sourcePath(std::move(path)), sizeBytes(size), externalPlayCount(external),
          master(std::move(playCountMaster)), title(std::move(songTitle)), extra(std::move(more))
    {
    }
    QString sourceId;
    QString sourcePath;
    qint64 sizeBytes;
    int externalPlayCount;
    QString master;
    QString title;
    QList<QPair<QString, QJsonValue>> extra;
};

inline QList<QPair<QString, QJsonValue>> songMembers(const SongText& song)
{
    // The part after the last backslash. Without one, lastIndexOf() gives -1, so mid(0) keeps the
    // whole path.
    const QString fileName = song.sourcePath.mid(song.sourcePath.lastIndexOf(QLatin1Char('\\')) + 1);
    QList<QPair<QString, QJsonValue>> members{
        {QStringLiteral("sourceId"), song.sourceId},
        {QStringLiteral("sourcePath"), song.sourcePath},
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("title"), song.title},
        {QStringLiteral("artist"), QStringLiteral("Künstler")},
        {QStringLiteral("album"), QJsonValue::Null},
        {QStringLiteral("genre"), QJsonValue::Null},
        {QStringLiteral("year"), QStringLiteral("2020")},
        {QStringLiteral("composer"), QJsonValue::Null},
        {QStringLiteral("publisher"), QJsonValue::Null},
        {QStringLiteral("bpm"), 120},
        {QStringLiteral("sizeBytes"), song.sizeBytes},
        {QStringLiteral("addedAtIso"), QStringLiteral("2024-01-02T03:04:05.006Z")},
        {QStringLiteral("rating"), 4},
        {QStringLiteral("externalPlayCount"), song.externalPlayCount},
        {QStringLiteral("playCountMaster"), song.master},
        {QStringLiteral("lastPlayedIso"), QJsonValue::Null}};
    // Appended, not merged: an extra member that repeats a name from the list above appears twice
    // in the text ordered() writes.
    members += song.extra;
    return members;
}

inline QByteArray songObject(const SongText& song)
{
    return ordered(songMembers(song));
}

inline QByteArray frame(const QByteArray& header, const QByteArray& payload)
{
    // The header's length goes out first as four bytes, highest byte first: 300 gives 00 00 01 2C.
    // The payload's length isn't written.
    const quint32 n = static_cast<quint32>(header.size());
    QByteArray out;
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + header + payload;
}

inline QByteArray request(const QByteArray& method, const QByteArray& target, const Headers& headers,
                          const QByteArray& body = {},
                          const QByteArray& contentType = "application/json; charset=utf-8")
{
    QByteArray out = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& [key, value] : headers)
        out += key + ": " + value + "\r\n";
    // Content-Length counts bytes, not characters, so an "ü" in UTF-8 adds two. With other methods
    // a body would follow the head without any length.
    if (method == "POST") {
        out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
}

class RawClient {
public:
    bool connectTo(quint16 port, const QHostAddress& address = QHostAddress::LocalHost)
    {
        m_socket.connectToHost(address, port);
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, waitMs);
    }
    QTcpSocket& socket() { return m_socket; }

    void send(const QByteArray& bytes) { m_socket.write(bytes); }

    // Takes one reply off the front of m_buffer and leaves later bytes for the next call, so
    // replies sent back to back come out one at a time. Empty if the time runs out or the
    // connection closes before a reply is complete.
    std::optional<RawReply> reply()
    {
        std::optional<RawReply> out;
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += m_socket.readAll();
                out = parse();
                return out.has_value() || m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            waitMs);
        // Bytes may have arrived after the last check inside the wait, so read and parse once more
        // before giving up.
        if (!out) {
            m_buffer += m_socket.readAll();
            out = parse();
        }
        return out;
    }

    RawReply get(const QByteArray& target, const Headers& headers = pinHeaders)
    {
        send(request("GET", target, headers));
        return reply().value_or(RawReply{});
    }
    RawReply post(const QByteArray& target, const QByteArray& body, const Headers& headers = pinHeaders,
                  const QByteArray& contentType = "application/json; charset=utf-8")
    {
        send(request("POST", target, headers, body, contentType));
        return reply().value_or(RawReply{});
    }

    bool waitClosed()
    {
        return QTest::qWaitFor(
            [this] {
                // Reading goes on during the wait so that whatever arrives before the close ends
                // up in leftover().
                m_buffer += m_socket.readAll();
                return m_socket.state() == QAbstractSocket::UnconnectedState;
            },
            waitMs);
    }
    QByteArray leftover() const { return m_buffer; }

private:
    // Leaves m_buffer untouched until a whole reply is there, so reply() can simply call it again
    // after each read.
    std::optional<RawReply> parse()
    {
        const int end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        RawReply reply;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        if (first.size() < 2 || !first[0].startsWith("HTTP/1.1"))
            return std::nullopt;
        reply.status = first[1].toInt();
        qint64 length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines[i].indexOf(':');
            const QByteArray key = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            reply.headers.append({key, value});
            // Without this header the length stays 0: the reply is complete at the end of its
            // head, and body bytes stay in the buffer.
            if (key == "content-length")
                length = value.toLongLong();
        }
        // The 4 is the blank line's \r\n\r\n. With the lines "HTTP/1.1 200 OK" and
        // "Content-Length: 2" the head ends at 34, so 34 + 4 + 2 = 40 bytes must have arrived.
        if (m_buffer.size() < end + 4 + length)
            return std::nullopt;
        reply.body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);
        return reply;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};

} // namespace fakephone::testing
