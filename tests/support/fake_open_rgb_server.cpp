/*
 * Speaks enough of the OpenRGB protocol over local TCP for a client to be tested against good and
 * broken servers. Incoming bytes are cut into packets, recorded, and answered through one queue
 * per connection, which pump() empties unless replies are held. The chosen faults act between
 * building a reply and queueing it. Everything runs from socket signals and timers, so the
 * thread's event loop has to turn for anything to happen.
 */
#include "fake_open_rgb_server.h"

#include "test_support.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <deque>
#include <stdexcept>

namespace testing_support {

namespace {

void putU16(QByteArray& out, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    out.append(raw, 2);
}

void putU32(QByteArray& out, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    out.append(raw, 4);
}

// The SDK's string: u16 length counting a terminating zero, the bytes, the zero.
void putText(QByteArray& out, const QByteArray& text)
{
    // "ab" becomes 03 00 61 62 00. The length field has 16 bits, so it wraps for texts of 65535
    // bytes or more.
    putU16(out, quint16(text.size() + 1));
    out.append(text);
    out.append('\0');
}

// Red comes first and the alpha value is dropped: 0xFF102030 becomes 10 20 30 00.
void putColor(QByteArray& out, QRgb color)
{
    out.append(char(qRed(color)));
    out.append(char(qGreen(color)));
    out.append(char(qBlue(color)));
    out.append('\0');
}

} // namespace

// Writes the fields in protocol order without checking them. The LED count and the colour list are
// independent, so a test can make them disagree.
QByteArray fakeControllerData(const FakeRgbController& controller, bool afterCustomMode)
{
    QByteArray body;
    putU32(body, quint32(controller.type));
    putText(body, controller.name);
    putText(body, controller.vendor);
    putText(body, controller.description);
    putText(body, controller.version);
    putText(body, controller.serial);
    putText(body, controller.location);
    putU16(body, quint16(controller.modes.size()));
    putU32(body, quint32(controller.activeMode));
    for (const FakeRgbMode& mode : controller.modes) {
        putText(body, mode.name);
        for (quint32 value : mode.values)
            putU32(body, value);
        putU16(body, quint16(mode.colors.size()));
        for (QRgb color : mode.colors)
            putColor(body, color);
    }
    putU16(body, quint16(controller.zones.size()));
    for (const FakeRgbZone& zone : controller.zones) {
        putText(body, zone.name);
        putU32(body, zone.type);
        putU32(body, zone.ledsMin);
        putU32(body, zone.ledsMax);
        putU32(body, zone.ledCount);
        // Counted in bytes, not in matrix cells; the content is sent as the test gave it.
        putU16(body, quint16(zone.matrix.size()));
        body.append(zone.matrix);
    }
    putU16(body, quint16(controller.ledCount));
    for (int led = 0; led < controller.ledCount; ++led) {
        putText(body, "LED " + QByteArray::number(led + 1));
        putU32(body, quint32(led));
    }
    // A list that is set but empty still replaces the usual colours, so the controller then
    // reports none.
    const QList<QRgb>& colors = afterCustomMode && controller.colorsAfterCustomMode
        ? *controller.colorsAfterCustomMode
        : controller.colors;
    putU16(body, quint16(colors.size()));
    for (QRgb color : colors)
        putColor(body, color);

    QByteArray data;
    // The size counts its own four bytes: a body of 100 bytes is announced as 104.
    putU32(data, quint32(body.size() + 4));
    data.append(body);
    const std::optional<int>& cut = afterCustomMode && controller.cutAfterCustomModeAt ? controller.cutAfterCustomModeAt
                                                                                       : controller.cutAt;
    // Cut after the size was written, so the data still announces its full length. Cut to 10, it
    // may say 104, while the packet header made by framed() says 10.
    if (cut)
        data.truncate(*cut);
    return data;
}

// Shared by open_ and the lambdas connected to the socket, so it outlives its removal from open_
// for as long as a handler may use it.
struct FakeOpenRgbServer::Connection {
    int number = 0;
    QTcpSocket* socket = nullptr;
    // Bytes that do not yet form a whole packet.
    QByteArray incoming;
    int packets = 0;
    QSet<quint32> switched;
    // Set when the count went out together with the version; later count requests on this
    // connection then get no answer.
    bool countAnswered = false;
    struct Write {
        QByteArray bytes;
        bool thenClose = false;
    };
    std::deque<Write> outgoing;
    // True while a timer is due to send the next piece; pump() then returns at once, so pieces are
    // not sent early.
    bool pumpScheduled = false;
};

FakeOpenRgbServer::FakeOpenRgbServer(QList<FakeRgbController> controllers, Options options)
    : controllers_(std::move(controllers)), options_(options)
{
    clock_.start();
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");
}

// open_ is destroyed before server_, which owns the sockets. Without this, a socket closing during
// that destruction could call a handler that uses the list already gone.
FakeOpenRgbServer::~FakeOpenRgbServer()
{
    for (const auto& connection : open_)
        QObject::disconnect(connection->socket, nullptr, nullptr, nullptr);
}

QByteArray FakeOpenRgbServer::header(quint32 deviceIndex, quint32 packetId, quint32 payloadSize)
{
    QByteArray bytes("ORGB");
    putU32(bytes, deviceIndex);
    putU32(bytes, packetId);
    putU32(bytes, payloadSize);
    return bytes;
}

QList<quint32> FakeOpenRgbServer::receivedIds() const
{
    QList<quint32> ids;
    for (const FakeRgbPacket& packet : received_)
        ids.append(packet.packetId);
    return ids;
}

void FakeOpenRgbServer::holdReplies()
{
    // Packets are still read and recorded meanwhile; their replies collect in outgoing.
    holding_ = true;
}

void FakeOpenRgbServer::releaseReplies()
{
    holding_ = false;
    for (const auto& connection : open_)
        pump(connection);
}

void FakeOpenRgbServer::closeConnections()
{
    for (const auto& connection : open_)
        connection->socket->disconnectFromHost();
}

void FakeOpenRgbServer::accept()
{
    // One signal can stand for several waiting connections, so the loop takes them until none is
    // left.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        auto connection = std::make_shared<Connection>();
        connection->number = ++connectionCount_;
        connection->socket = socket;
        // Stops TCP from joining small writes, which would undo the pieces of chunkSize.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        open_.append(connection);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, connection] { readFrom(connection); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, connection] {
            open_.removeAll(connection);
            // Deleted later, because this runs inside the socket's own signal.
            connection->socket->deleteLater();
        });
    }
}

// TCP keeps no packet borders, so bytes are collected until a 16-byte header and its payload are
// complete. If 36 bytes arrive and the header announces 10, the first 26 form a packet and the
// other 10 wait for more.
void FakeOpenRgbServer::readFrom(const std::shared_ptr<Connection>& connection)
{
    connection->incoming.append(connection->socket->readAll());
    // Taken once per read, so packets that came in together share one arrival time.
    const qint64 now = clock_.nsecsElapsed();
    while (connection->incoming.size() >= 16) {
        const quint32 size = qFromLittleEndian<quint32>(connection->incoming.constData() + 12);
        // Compared in 64 bits, since an announced size near 0xFFFFFFFF would not fit a signed
        // 32-bit value.
        if (connection->incoming.size() - 16 < qint64(size))
            return;
        FakeRgbPacket packet;
        packet.connection = connection->number;
        packet.deviceIndex = qFromLittleEndian<quint32>(connection->incoming.constData() + 4);
        packet.packetId = qFromLittleEndian<quint32>(connection->incoming.constData() + 8);
        packet.bytes = connection->incoming.left(16 + size);
        packet.payload = packet.bytes.mid(16);
        packet.arrivalNs = now;
        connection->incoming.remove(0, 16 + size);
        received_.append(packet);
        handle(connection, packet);
        // Handling may have closed the connection; packets still in the buffer are then neither
        // recorded nor answered.
        if (connection->socket->state() != QAbstractSocket::ConnectedState)
            return;
    }
}

void FakeOpenRgbServer::handle(const std::shared_ptr<Connection>& connection, const FakeRgbPacket& packet)
{
    ++connection->packets;
    // This packet is already counted: with 3, the third one is recorded and closes the connection
    // without a reply.
    if (options_.closeAfterPackets > 0 && connection->packets >= options_.closeAfterPackets) {
        write(connection, {}, true);
        return;
    }
    // Noted before the silent check, and per connection, so a new connection sees the original
    // colours again.
    if (packet.packetId == 1100)
        connection->switched.insert(packet.deviceIndex);
    if (options_.silent)
        return;
    if (packet.packetId == 0 && connection->countAnswered)
        return;
    QByteArray reply = replyTo(*connection, packet.deviceIndex, packet.packetId);
    if (reply.isEmpty())
        return;
    const quint32 id = packet.packetId;
    // An unset option equals no id, not even 0. If several faults name the same id, the first in
    // this order wins.
    if (options_.closeMidHeaderOf == id) {
        write(connection, reply.left(7), true);
        return;
    }
    if (options_.closeInsidePayloadOf == id) {
        // For the version reply with its payload of 4 bytes, 18 bytes are sent.
        write(connection, reply.left(16 + (reply.size() - 16) / 2), true);
        return;
    }
    if (options_.hugePayloadOf == id) {
        write(connection, header(packet.deviceIndex, id, 0xFFFFFFFFu) + "abcdefgh", true);
        return;
    }
    reply = decorated(reply, packet.deviceIndex, id);
    if (options_.twoRepliesInOneWrite && id == 40) {
        reply += decorated(replyTo(*connection, 0, 0), 0, 0);
        connection->countAnswered = true;
    }
    write(connection, reply);
}

QByteArray FakeOpenRgbServer::replyTo(const Connection& connection, quint32 deviceIndex, quint32 packetId) const
{
    QByteArray payload;
    switch (packetId) {
    case 40:
        putU32(payload, 1);
        return framed(0, 40, payload);
    case 0:
        putU32(payload, quint32(controllers_.size()));
        return framed(0, 0, payload);
    case 1:
        // A request for an unknown controller is only recorded; an empty result means no reply.
        if (deviceIndex >= quint32(controllers_.size()))
            return {};
        return framed(deviceIndex, 1,
                      fakeControllerData(controllers_[int(deviceIndex)], connection.switched.contains(deviceIndex)));
    default:
        return {};
    }
}

QByteArray FakeOpenRgbServer::decorated(const QByteArray& reply, quint32 deviceIndex, quint32 packetId) const
{
    if (!options_.unaskedFirst)
        return reply;
    // A device-list notice, then a reply of the same kind about another controller.
    return framed(0, 100, {}) + framed(deviceIndex + 100, packetId, "stray") + reply;
}

QByteArray FakeOpenRgbServer::framed(quint32 deviceIndex, quint32 packetId, const QByteArray& payload) const
{
    QByteArray bytes = header(deviceIndex, packetId, quint32(payload.size())) + payload;
    // Padded or cut to four bytes so the fields behind it keep their offsets: "OR" goes out as O,
    // R and two zero bytes.
    bytes.replace(0, 4, options_.magic.leftJustified(4, '\0', true));
    return bytes;
}

void FakeOpenRgbServer::write(const std::shared_ptr<Connection>& connection, const QByteArray& bytes, bool thenClose)
{
    // Queued even when it could be sent at once, so a reply cannot overtake one that is held or
    // half sent.
    connection->outgoing.push_back({bytes, thenClose});
    pump(connection);
}

void FakeOpenRgbServer::pump(const std::shared_ptr<Connection>& connection)
{
    if (holding_ || connection->pumpScheduled)
        return;
    QTcpSocket* socket = connection->socket;
    while (!connection->outgoing.empty()) {
        Connection::Write& next = connection->outgoing.front();
        // With a chunk size of 4, a reply of 10 bytes goes out as 4, 4 and 2; the last piece takes
        // the plain path below.
        if (options_.chunkSize > 0 && next.bytes.size() > options_.chunkSize) {
            // One piece per turn of the event loop, so the pieces arrive apart.
            socket->write(next.bytes.left(options_.chunkSize));
            socket->flush();
            next.bytes.remove(0, options_.chunkSize);
            connection->pumpScheduled = true;
            QTimer::singleShot(0, socket, [this, connection] {
                connection->pumpScheduled = false;
                pump(connection);
            });
            return;
        }
        socket->write(next.bytes);
        socket->flush();
        // Read before pop_front(), which destroys the entry next refers to.
        const bool close = next.thenClose;
        connection->outgoing.pop_front();
        if (close) {
            // Replies queued behind a closing one are dropped.
            connection->outgoing.clear();
            socket->disconnectFromHost();
            return;
        }
    }
}

UnacceptingPort::UnacceptingPort()
{
    // Linux keeps backlog + 1 connections waiting; one filler fills the queue, and the
    // handshake of the next connect is dropped.
    server_.setListenBacklogSize(0);
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("cannot listen on 127.0.0.1");
    // Keeps Qt from taking the filler out of the queue, which would make room for the next
    // connection.
    server_.pauseAccepting();
    filler_ = std::make_unique<QTcpSocket>();
    filler_->connectToHost(QHostAddress::LocalHost, server_.serverPort());
    // The kernel completes the handshake without an accept, so the filler gets connected all the
    // same.
    if (!waitUntil([this] { return filler_->state() == QAbstractSocket::ConnectedState; }))
        throw std::runtime_error("the filler connection did not open");
}

UnacceptingPort::~UnacceptingPort() = default;

} // namespace testing_support
