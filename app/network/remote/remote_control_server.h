#pragma once

// The remote room of network: the remote control's server and routes, its settings and its
// page.

#include "app_export.h"

#include "core/http/http_request.h"
#include "core/http/http_responder.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

class HttpServer;
class JsonWriter;

// Writes the keys of the status document, in their order, into an open object.
using RemoteControlStatusProvider = std::function<void(JsonWriter& writer)>;
// Applies one command; a failure is thrown and answered with its text.
using RemoteControlCommandHandler = std::function<QCoro::Task<>(QString action, QJsonObject body)>;

// Tests and benchmarks keep the server on one address (loopback) instead of every IPv4
// interface; none restores the interfaces.
APP_EXPORT void setRemoteControlListenAddressOverride(std::optional<QHostAddress> address);

// The port could not be bound; what() is the text for the user.
class APP_EXPORT RemoteControlStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The phone's JSON-over-HTTP access to playback and the queue. Every request but OPTIONS
// must carry the access code in "x-zorviks-remote-token".
class APP_EXPORT RemoteControlServer : public QObject {
    Q_OBJECT
public:
    static constexpr QLatin1StringView kTokenHeader{"x-zorviks-remote-token"};

    RemoteControlServer(RemoteControlStatusProvider statusProvider, RemoteControlCommandHandler commandHandler,
                        QObject* parent = nullptr);
    ~RemoteControlServer() override;

    // Binds all IPv4 interfaces on the port with the code; a running server stays as it is,
    // code included. Throws RemoteControlStartError when the port cannot be bound.
    void start(int port, const QString& code);
    // Closes the server at once, dropping open connections; nothing when stopped.
    void stop();
    bool isRunning() const;
    // The bound port; 0 while stopped.
    quint16 port() const;

    // "http://address:port" for every IPv4 address of the network interfaces, without
    // loopback and link-local ones, duplicates dropped, in the system's order.
    static QCoro::Task<QStringList> localAddresses(int port);
    static QStringList addressLines(const QList<QHostAddress>& addresses, int port);

    // Equal in length and every byte; the time taken does not tell how much matched.
    static bool sameCode(QByteArrayView presented, QByteArrayView expected);

    // Wrong codes from one address: the first few are answered at once; beyond them, while
    // the burst lasts (until a quiet minute), every request of that address waits before its
    // answer, and the burst is logged once.
    static constexpr int kFreeWrongCodes = 5;
    static constexpr qint64 kWrongCodeQuietMs = 60000;
    static constexpr std::chrono::milliseconds kSlowAnswer{1000};
    // The addresses remembered at most; the one quiet longest makes room.
    static constexpr int kMaxWrongCodeAddresses = 1024;
    // The monotonic clock in ms (the page state's), the log and the wait of a slowed answer.
    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }
    void setLog(std::function<void(const QString&)> log) { log_ = std::move(log); }
    void setSlowAnswer(std::chrono::milliseconds wait) { slowAnswer_ = wait; }
    // Whether requests from the address are answered slowly now.
    bool slowed(const QHostAddress& address) const;

private:
    struct WrongCodes {
        int count = 0;
        qint64 lastMs = 0;
    };

    QCoro::Task<> handle(HttpRequest request, HttpResponder responder);
    QByteArray statusReply() const;
    qint64 nowMs() const;
    void noteWrongCode(const QHostAddress& address);

    RemoteControlStatusProvider statusProvider_;
    RemoteControlCommandHandler commandHandler_;
    std::unique_ptr<HttpServer> server_;
    QString code_;
    std::function<qint64()> clock_;
    std::function<void(const QString&)> log_;
    std::chrono::milliseconds slowAnswer_ = kSlowAnswer;
    QHash<QHostAddress, WrongCodes> wrongCodes_;
};

} // namespace app
