#pragma once

#include "app_export.h"

#include "lighting/lighting_effects.h"
#include "lighting/open_rgb_device.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <stdexcept>

class QTcpSocket;
class QTimer;

namespace app {

// A failure on the OpenRGB connection; the message is shown as it is, after the caller's
// prefix.
class APP_EXPORT OpenRgbError : public std::runtime_error {
public:
    explicit OpenRgbError(const QString& message);
    ~OpenRgbError() override;
    const QString& message() const { return message_; }

private:
    QString message_;
};

struct OpenRgbClientOptions {
    quint16 port = 6742;
    // A silent or unreachable server must not keep a search or a frame waiting for ever.
    std::chrono::milliseconds connectTimeout{2000};
    std::chrono::milliseconds replyTimeout{3000};
    // The whole search, however quickly each reply comes: a server that answers one
    // controller every few seconds must not hold the search (or a close) for minutes.
    std::chrono::milliseconds searchTimeout{15000};
};

// The connection to the OpenRGB SDK server on this PC: lists its controllers, switches each
// to custom mode at its first colouring, sends LED colours and writes the read colours back.
// Operations run one at a time in call order, so a restore or close never reads between a
// frame's request and its reply.
class APP_EXPORT OpenRgbClient {
public:
    explicit OpenRgbClient(OpenRgbClientOptions options = {});
    ~OpenRgbClient();
    OpenRgbClient(const OpenRgbClient&) = delete;
    OpenRgbClient& operator=(const OpenRgbClient&) = delete;

    // Opens a new connection (closing the old one) and lists the controllers that parse.
    QCoro::Task<QList<OpenRgbDevice>> connect();
    // Sends every selected controller, in list order, the colours of the frame.
    QCoro::Task<> setEffectFrame(LightingFrame frame, QSet<int> selectedDevices);
    // Gives every listed controller with colours the colours it reported.
    QCoro::Task<> restore();
    // Ends the connection and forgets what was learnt on it; harmless when unconnected. A
    // search in flight fails at once; frames and restores asked for before run first.
    QCoro::Task<> close();
    // Ends the connection at once, without waiting for the turn: the operation in flight
    // fails, and so do those that wait for their turn.
    void abort();
    // Runs while a search lists the controllers; when it runs out the search fails and the
    // connection is dropped. Tests fire it.
    const QTimer& searchDeadline() const { return *searchDeadline_; }

    // The options of the next connect (tests point the port at their own server).
    void setOptions(OpenRgbClientOptions options) { options_ = options; }
    const OpenRgbClientOptions& options() const { return options_; }

    const QList<OpenRgbDevice>& devices() const { return devices_; }
    const QSet<int>& customModeDevices() const { return customModeDevices_; }
    bool hasConnection() const { return socket_ != nullptr; }
    // The socket's own state (unconnected without a socket): tells a connection the server
    // has ended from a live one.
    QAbstractSocket::SocketState socketState() const;

private:
    struct Packet {
        quint32 deviceIndex = 0;
        quint32 packetId = 0;
        QByteArray payload;
    };
    struct Turns;

    QCoro::Task<> connectNow();
    QCoro::Task<> openSocket();
    // Until the socket reports anything, the deadline passes or an abort comes.
    QCoro::Task<> waitOnSocket(QTcpSocket* socket, QDeadlineTimer deadline);
    void dropSocket();
    [[noreturn]] void failEnded() const;
    QCoro::Task<> send(quint32 deviceIndex, quint32 packetId, QByteArray payload);
    QCoro::Task<Packet> readPacket(QDeadlineTimer deadline);
    QCoro::Task<bool> readChunk(QDeadlineTimer deadline);
    QCoro::Task<Packet> request(quint32 deviceIndex, quint32 packetId, QByteArray payload);
    QCoro::Task<> setColors(OpenRgbDevice device, QList<QColor> colors);
    QCoro::Task<> pauseAfterModeSwitch();
    void closeNow();
    [[noreturn]] void dropAfterTimeout();
    QString socketErrorText() const;

    OpenRgbClientOptions options_;
    std::unique_ptr<QTcpSocket> socket_;
    QByteArray receiveBuffer_;
    QList<OpenRgbDevice> devices_;
    QSet<int> customModeDevices_;
    std::shared_ptr<Turns> turns_;
    std::unique_ptr<QTimer> searchDeadline_;
    QTimer* pendingWake_ = nullptr; // the wait in flight
    bool searching_ = false;
    QString abortReason_;           // why the last connection was dropped from outside
    // Coroutines hold a weak reference and stop once the client is gone.
    std::shared_ptr<const bool> life_ = std::make_shared<const bool>(true);
};

} // namespace app
