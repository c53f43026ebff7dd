#include "lighting/open_rgb_client.h"

#include "lighting/open_rgb_packets.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <coroutine>
#include <deque>

namespace app {

using namespace openrgb;

OpenRgbError::OpenRgbError(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}

OpenRgbError::~OpenRgbError() = default;

namespace {

const QString kStreamEnded = QStringLiteral("OpenRGB-Verbindung beendet");
const QString kReplyIncomplete = QStringLiteral("OpenRGB-Antwort unvollständig");
const QString kNoAnswer = QStringLiteral("OpenRGB antwortet nicht.");

// Bytes taken from the socket per look, and what Qt may hold for us: a peer that floods us
// is slowed by TCP instead of filling memory.
constexpr qint64 kChunkSize = 64 * 1024;
constexpr qint64 kSocketReadBuffer = 1024 * 1024;
// No controller data comes near this; a larger payload is read past, not kept.
constexpr quint32 kMaxKeptPayload = 16 * 1024 * 1024;
// A server that claims more controllers is asked for these only.
constexpr quint32 kMaxControllers = 1024;
constexpr qint64 kModeSwitchPauseMs = 35;

std::chrono::milliseconds remaining(const QDeadlineTimer& deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
}

void ensureAlive(const std::weak_ptr<const bool>& alive)
{
    if (alive.expired())
        throw OpenRgbError(kStreamEnded);
}

bool connecting(QAbstractSocket::SocketState state)
{
    return state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState;
}

} // namespace

// One operation at a time, in call order. A finished operation hands its turn to the
// longest waiting one through the event loop, never by resuming it inside its own end.
struct OpenRgbClient::Turns {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiting;

    struct Wait {
        std::shared_ptr<Turns> turns;
        bool await_ready() const noexcept
        {
            if (turns->busy)
                return false;
            turns->busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) const { turns->waiting.push_back(handle); }
        void await_resume() const noexcept {}
    };

    // Held for the length of an operation; passes the turn on however the operation ends.
    struct Hold {
        std::shared_ptr<Turns> turns;
        explicit Hold(std::shared_ptr<Turns> held) : turns(std::move(held)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold()
        {
            if (turns->waiting.empty()) {
                turns->busy = false;
                return;
            }
            const std::coroutine_handle<> next = turns->waiting.front();
            turns->waiting.pop_front();
            QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); },
                                      Qt::QueuedConnection);
        }
    };
};

OpenRgbClient::OpenRgbClient(OpenRgbClientOptions options)
    : options_(options), turns_(std::make_shared<Turns>()), searchDeadline_(std::make_unique<QTimer>())
{
    searchDeadline_->setSingleShot(true);
    QObject::connect(searchDeadline_.get(), &QTimer::timeout, searchDeadline_.get(), [this] {
        closeNow();
        abortReason_ = kNoAnswer;
    });
}

OpenRgbClient::~OpenRgbClient()
{
    // A wait in flight resumes later, sees the client gone and touches nothing.
    pendingWake_ = nullptr;
}

void OpenRgbClient::abort()
{
    closeNow();
    abortReason_.clear();
}

void OpenRgbClient::failEnded() const
{
    throw OpenRgbError(abortReason_.isEmpty() ? kStreamEnded : abortReason_);
}

QAbstractSocket::SocketState OpenRgbClient::socketState() const
{
    return socket_ ? socket_->state() : QAbstractSocket::UnconnectedState;
}

QString OpenRgbClient::socketErrorText() const
{
    if (!socket_ || socket_->error() == QAbstractSocket::UnknownSocketError)
        return kStreamEnded;
    return socket_->errorString();
}

void OpenRgbClient::dropSocket()
{
    if (!socket_)
        return;
    // Later, not now: this may run inside one of the socket's own signals.
    QTcpSocket* socket = socket_.release();
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    socket->abort();
    socket->deleteLater();
}

void OpenRgbClient::closeNow()
{
    dropSocket();
    receiveBuffer_.clear();
    devices_.clear();
    customModeDevices_.clear();
    // The operation in flight wakes to find the socket gone.
    if (pendingWake_)
        pendingWake_->start(0);
}

QCoro::Task<> OpenRgbClient::waitOnSocket(QTcpSocket* socket, QDeadlineTimer deadline)
{
    const std::weak_ptr<const bool> alive = life_;
    QTimer wake;
    wake.setSingleShot(true);
    // A turn later, as QCoro's own socket waits resume: the peer gets its turn first.
    const auto nudge = [&wake] { wake.start(0); };
    QObject::connect(socket, &QIODevice::readyRead, &wake, nudge, Qt::QueuedConnection);
    QObject::connect(socket, &QIODevice::bytesWritten, &wake, nudge, Qt::QueuedConnection);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &wake, nudge, Qt::QueuedConnection);
    pendingWake_ = &wake;
    wake.start(remaining(deadline));
    co_await wake;
    if (alive.expired())
        co_return;
    if (pendingWake_ == &wake)
        pendingWake_ = nullptr;
}

void OpenRgbClient::dropAfterTimeout()
{
    // Bytes that come later could no longer be matched to their requests.
    closeNow();
    throw OpenRgbError(kNoAnswer);
}

QCoro::Task<QList<OpenRgbDevice>> OpenRgbClient::connect()
{
    const std::weak_ptr<const bool> alive = life_;
    const std::shared_ptr<Turns> turns = turns_;
    Turns::Wait turn{turns};
    co_await turn;
    const Turns::Hold hold(turns);
    ensureAlive(alive);

    closeNow();
    abortReason_.clear();
    searchDeadline_->start(options_.searchTimeout);
    searching_ = true;
    try {
        co_await connectNow();
    } catch (...) {
        // A half-made connection is none: nothing may count it as connected.
        if (!alive.expired()) {
            searching_ = false;
            searchDeadline_->stop();
            closeNow();
        }
        throw;
    }
    searching_ = false;
    searchDeadline_->stop();
    // A copy: QCoro moves from a non-const lvalue handed to co_return.
    const QList<OpenRgbDevice> found = devices_;
    co_return found;
}

QCoro::Task<> OpenRgbClient::connectNow()
{
    co_await openSocket();
    const QByteArray name = clientNamePayload();
    co_await send(0, kSetClientName, name);
    const QByteArray version = protocolVersionPayload();
    co_await request(0, kRequestProtocolVersion, version);
    const QByteArray countRequest = controllerCountPayload();
    const Packet countReply = co_await request(0, kRequestControllerCount, countRequest);
    if (countReply.payload.size() < 4)
        throw OpenRgbError(kReplyIncomplete);
    const quint32 count = std::min(qFromLittleEndian<quint32>(countReply.payload.constData()), kMaxControllers);

    QList<OpenRgbDevice> kept;
    const QByteArray dataRequest = controllerDataPayload();
    for (quint32 index = 0; index < count; ++index) {
        const Packet data = co_await request(index, kRequestControllerData, dataRequest);
        if (std::optional<OpenRgbDevice> device = parseDevice(static_cast<int>(index), data.payload))
            kept.append(std::move(*device));
    }
    devices_ = kept;
}

QCoro::Task<> OpenRgbClient::openSocket()
{
    const std::weak_ptr<const bool> alive = life_;
    socket_ = std::make_unique<QTcpSocket>();
    QTcpSocket* socket = socket_.get();
    socket->setReadBufferSize(kSocketReadBuffer);
    const QDeadlineTimer deadline(options_.connectTimeout);
    // The socket only nudges the timer; the wait ends at the deadline even if the socket
    // never reports again.
    QTimer wake;
    wake.setSingleShot(true);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &wake, [&wake] { wake.start(0); });
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), options_.port);
    pendingWake_ = &wake;
    while (connecting(socket->state())) {
        if (deadline.hasExpired()) {
            pendingWake_ = nullptr;
            dropSocket();
            throw OpenRgbError(kNoAnswer);
        }
        wake.start(remaining(deadline));
        co_await wake;
        ensureAlive(alive);
        if (socket_.get() != socket) {
            pendingWake_ = nullptr;
            failEnded();
        }
    }
    pendingWake_ = nullptr;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        const QString error = socketErrorText();
        dropSocket();
        throw OpenRgbError(error);
    }
    // Small packets back to back must not wait for the peer's delayed acknowledgement.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

QCoro::Task<> OpenRgbClient::send(quint32 deviceIndex, quint32 packetId, QByteArray payload)
{
    const std::weak_ptr<const bool> alive = life_;
    QTcpSocket* socket = socket_.get();
    if (!socket)
        failEnded();
    if (socket->state() != QAbstractSocket::ConnectedState)
        throw OpenRgbError(socketErrorText());
    const QByteArray packet = encodePacket(deviceIndex, packetId, payload);
    if (socket->write(packet) != packet.size())
        throw OpenRgbError(socketErrorText());
    const QDeadlineTimer deadline(options_.replyTimeout);
    while (socket->bytesToWrite() > 0 && socket->state() == QAbstractSocket::ConnectedState) {
        if (deadline.hasExpired())
            dropAfterTimeout();
        co_await waitOnSocket(socket, deadline);
        ensureAlive(alive);
        if (socket_.get() != socket)
            failEnded();
    }
    // Bytes left behind by a socket that closed meanwhile; an end found after the last byte
    // went out is the reply's to report.
    if (socket->bytesToWrite() > 0)
        throw OpenRgbError(socketErrorText());
}

QCoro::Task<bool> OpenRgbClient::readChunk(QDeadlineTimer deadline)
{
    const std::weak_ptr<const bool> alive = life_;
    for (;;) {
        QTcpSocket* socket = socket_.get();
        if (!socket)
            co_return false;
        // Looked at before every chunk, so a peer that keeps talking past the reply we
        // wait for cannot hold us either.
        if (deadline.hasExpired())
            dropAfterTimeout();
        if (socket->bytesAvailable() > 0) {
            receiveBuffer_.append(socket->read(kChunkSize));
            co_return true;
        }
        if (socket->state() != QAbstractSocket::ConnectedState)
            co_return false;
        co_await waitOnSocket(socket, deadline);
        ensureAlive(alive);
        if (socket_.get() != socket)
            failEnded();
    }
}

QCoro::Task<OpenRgbClient::Packet> OpenRgbClient::readPacket(QDeadlineTimer deadline)
{
    while (receiveBuffer_.size() < kHeaderSize) {
        if (!co_await readChunk(deadline))
            throw OpenRgbError(kStreamEnded);
    }
    const PacketHeader header = decodeHeader(receiveBuffer_);
    if (header.payloadSize > kMaxKeptPayload) {
        // Read past it without keeping it: the buffer never grows by what a peer announces.
        qint64 left = kHeaderSize + qint64(header.payloadSize);
        for (;;) {
            const qint64 drop = std::min<qint64>(left, receiveBuffer_.size());
            receiveBuffer_.remove(0, drop);
            left -= drop;
            if (left == 0)
                break;
            if (!co_await readChunk(deadline))
                throw OpenRgbError(kReplyIncomplete);
        }
        co_return Packet{header.deviceIndex, header.packetId, {}};
    }
    const qsizetype total = kHeaderSize + qsizetype(header.payloadSize);
    while (receiveBuffer_.size() < total) {
        if (!co_await readChunk(deadline))
            throw OpenRgbError(kReplyIncomplete);
    }
    Packet packet{header.deviceIndex, header.packetId, receiveBuffer_.mid(kHeaderSize, header.payloadSize)};
    receiveBuffer_.remove(0, total);
    co_return packet;
}

QCoro::Task<OpenRgbClient::Packet> OpenRgbClient::request(quint32 deviceIndex, quint32 packetId, QByteArray payload)
{
    co_await send(deviceIndex, packetId, std::move(payload));
    const QDeadlineTimer deadline(options_.replyTimeout);
    for (;;) {
        Packet packet = co_await readPacket(deadline);
        // Notices the server sends on its own, and stray replies, are passed over.
        if (packet.deviceIndex == deviceIndex && packet.packetId == packetId)
            co_return packet;
    }
}

QCoro::Task<> OpenRgbClient::pauseAfterModeSwitch()
{
    const std::weak_ptr<const bool> alive = life_;
    // A precise timer, and a second look at the clock: the server needs the whole pause.
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kModeSwitchPauseMs) {
        timer.start(int(kModeSwitchPauseMs - clock.elapsed()));
        co_await timer;
        ensureAlive(alive);
    }
}

QCoro::Task<> OpenRgbClient::setColors(OpenRgbDevice device, QList<QColor> colors)
{
    const auto index = static_cast<quint32>(device.index());
    if (!customModeDevices_.contains(device.index())) {
        customModeDevices_.insert(device.index());
        const QByteArray custom = customModePayload();
        co_await send(index, kSetCustomMode, custom);
        co_await pauseAfterModeSwitch();
        const QByteArray dataRequest = controllerDataPayload();
        const Packet data = co_await request(index, kRequestControllerData, dataRequest);
        if (std::optional<OpenRgbDevice> fresh = parseDevice(device.index(), data.payload)) {
            // Its colours are now the ones reported after the switch, which a restore sends.
            for (OpenRgbDevice& listed : devices_) {
                if (listed.index() == fresh->index())
                    listed = *fresh;
            }
            if (fresh->activeModeBytes() && fresh->activeMode() >= 0) {
                const QByteArray mode = updateModePayload(fresh->activeMode(), *fresh->activeModeBytes());
                co_await send(index, kUpdateMode, mode);
            }
        }
    }
    const QByteArray leds = updateLedsPayload(colors);
    co_await send(index, kUpdateLeds, leds);
}

QCoro::Task<> OpenRgbClient::setEffectFrame(LightingFrame frame, QSet<int> selectedDevices)
{
    const std::weak_ptr<const bool> alive = life_;
    const std::shared_ptr<Turns> turns = turns_;
    Turns::Wait turn{turns};
    co_await turn;
    const Turns::Hold hold(turns);
    ensureAlive(alive);

    const QList<OpenRgbDevice> listed = devices_;
    for (const OpenRgbDevice& device : listed) {
        if (!selectedDevices.contains(device.index()))
            continue;
        const int ledCount = std::clamp(device.ledCount(), 1, kMaxLedColors);
        QList<QColor> colors = effectColors(frame, ledCount);
        co_await setColors(device, std::move(colors));
    }
}

QCoro::Task<> OpenRgbClient::restore()
{
    const std::weak_ptr<const bool> alive = life_;
    const std::shared_ptr<Turns> turns = turns_;
    Turns::Wait turn{turns};
    co_await turn;
    const Turns::Hold hold(turns);
    ensureAlive(alive);

    const QList<OpenRgbDevice> listed = devices_;
    for (const OpenRgbDevice& device : listed) {
        if (!device.colors().isEmpty())
            co_await setColors(device, device.colors());
    }
}

QCoro::Task<> OpenRgbClient::close()
{
    // A search in flight ends at once instead of holding the close for its replies; frames
    // and restores queued before the close still run first, in call order.
    if (searching_)
        abort();
    const std::weak_ptr<const bool> alive = life_;
    const std::shared_ptr<Turns> turns = turns_;
    Turns::Wait turn{turns};
    co_await turn;
    const Turns::Hold hold(turns);
    ensureAlive(alive);
    closeNow();
}

} // namespace app
