#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QRgb>
#include <QSet>
#include <QTcpServer>

#include <memory>
#include <optional>

class QTcpSocket;

namespace testing_support {

// One mode of a fake controller: its name, the nine 32-bit values (value, flags, speed
// minimum and maximum, colours minimum and maximum, speed, direction, colour mode) and its
// colours.
struct FakeRgbMode {
    QByteArray name = "Direct";
    quint32 values[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    QList<QRgb> colors;
};

struct FakeRgbZone {
    QByteArray name = "Zone";
    quint32 type = 1;
    quint32 ledsMin = 0;
    quint32 ledsMax = 0;
    quint32 ledCount = 0;
    QByteArray matrix;
};

// A controller as the fake server describes it. Texts are raw bytes, so a test can send
// malformed UTF-8 or zero bytes; the writer adds the terminating zero the SDK sends.
struct FakeRgbController {
    qint32 type = 0;
    QByteArray name = "Controller";
    QByteArray vendor = "Vendor";
    QByteArray description = "Description";
    QByteArray version = "1.0";
    QByteArray serial = "0000";
    QByteArray location = "HID: /dev/hidraw0";
    QList<FakeRgbMode> modes{FakeRgbMode{}};
    qint32 activeMode = 0;
    QList<FakeRgbZone> zones{FakeRgbZone{}};
    int ledCount = 0; // LEDs named "LED 1", "LED 2", …
    QList<QRgb> colors;
    // What the controller reports once it was switched to custom mode.
    std::optional<QList<QRgb>> colorsAfterCustomMode;
    // Its data is cut to this many bytes, always or only after the switch.
    std::optional<int> cutAt;
    std::optional<int> cutAfterCustomModeAt;
};

// The controller data of the SDK's protocol version 1, written from the protocol's layout.
QByteArray fakeControllerData(const FakeRgbController& controller, bool afterCustomMode = false);

// One packet as the fake server received it.
struct FakeRgbPacket {
    int connection = 0;
    quint32 deviceIndex = 0;
    quint32 packetId = 0;
    QByteArray payload;
    QByteArray bytes;     // header and payload as they came
    qint64 arrivalNs = 0; // since the server was made
};

// A test double of an OpenRGB SDK server on 127.0.0.1 (port 0): it records every packet and
// answers the protocol version (40), controller count (0) and controller data (1) requests
// from its list of controllers; the rest of the protocol it only records. Its faults are
// chosen by Options.
class FakeOpenRgbServer {
public:
    struct Options {
        int chunkSize = 0;                 // every reply written in pieces of this many bytes
        bool twoRepliesInOneWrite = false; // the count reply goes out with the version reply
        bool unaskedFirst = false;         // a notice and a stray reply before every reply
        bool silent = false;               // accepts and records, never answers
        int closeAfterPackets = 0;         // closes once it has received this many packets
        std::optional<quint32> closeMidHeaderOf;  // sends part of this reply's header, closes
        std::optional<quint32> closeInsidePayloadOf; // sends half of this reply's payload, closes
        std::optional<quint32> hugePayloadOf;     // announces 0xFFFFFFFF bytes, sends a few, closes
        QByteArray magic = "ORGB";                // what its replies start with
    };

    explicit FakeOpenRgbServer(QList<FakeRgbController> controllers, Options options);
    explicit FakeOpenRgbServer(QList<FakeRgbController> controllers = {})
        : FakeOpenRgbServer(std::move(controllers), Options{}) {}
    ~FakeOpenRgbServer();
    FakeOpenRgbServer(const FakeOpenRgbServer&) = delete;
    FakeOpenRgbServer& operator=(const FakeOpenRgbServer&) = delete;

    quint16 port() const { return server_.serverPort(); }
    const QList<FakeRgbPacket>& received() const { return received_; }
    QList<quint32> receivedIds() const;
    int connections() const { return connectionCount_; }
    int connectionsOpen() const { return int(open_.size()); }
    // The clock of the arrival times.
    qint64 nowNs() const { return clock_.nsecsElapsed(); }

    // While held, replies wait; releasing sends them in order.
    void holdReplies();
    void releaseReplies();
    // Ends every open connection from the server's side.
    void closeConnections();

    // A header as the SDK writes it, for tests that spell out expected bytes.
    static QByteArray header(quint32 deviceIndex, quint32 packetId, quint32 payloadSize);

private:
    struct Connection;

    void accept();
    void readFrom(const std::shared_ptr<Connection>& connection);
    void handle(const std::shared_ptr<Connection>& connection, const FakeRgbPacket& packet);
    QByteArray replyTo(const Connection& connection, quint32 deviceIndex, quint32 packetId) const;
    QByteArray framed(quint32 deviceIndex, quint32 packetId, const QByteArray& payload) const;
    QByteArray decorated(const QByteArray& reply, quint32 deviceIndex, quint32 packetId) const;
    void write(const std::shared_ptr<Connection>& connection, const QByteArray& bytes, bool thenClose = false);
    void pump(const std::shared_ptr<Connection>& connection);

    QTcpServer server_;
    QList<FakeRgbController> controllers_;
    Options options_;
    QElapsedTimer clock_;
    QList<FakeRgbPacket> received_;
    QList<std::shared_ptr<Connection>> open_;
    int connectionCount_ = 0;
    bool holding_ = false;
};

// A port on 127.0.0.1 whose accept queue is full, so a further connect gets no answer at
// all: the "never accepts" server.
class UnacceptingPort {
public:
    UnacceptingPort();
    ~UnacceptingPort();
    UnacceptingPort(const UnacceptingPort&) = delete;
    UnacceptingPort& operator=(const UnacceptingPort&) = delete;
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
    std::unique_ptr<QTcpSocket> filler_;
};

} // namespace testing_support
