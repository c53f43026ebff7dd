/*
 * Serves the remote control over HTTP: a status query and a command call, both answered with JSON.
 * start() binds an HttpServer whose requests all go to handle(), which settles preflight requests,
 * delays addresses with too many wrong codes, checks the code and only then looks at the route. A
 * command goes to the handler given at construction, and the reply is the status document from the
 * status provider. The wrong-code table is shared by noteWrongCode(), which fills it, and
 * slowed(), which reads it. Since handle() is a coroutine, the server may be gone after each wait.
 */
#include "network/remote/remote_control_server.h"

#include "core/http/http_server.h"
#include "core/json/json_read.h"
#include "core/json/json_writer.h"
#include "core/own_error.h"
#include "core/run_in_pool.h"

#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkInterface>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// One value for the whole process, returned by reference so that the setter writes what start()
// reads.
std::optional<QHostAddress>& listenAddressOverride()
{
    static std::optional<QHostAddress> address;
    return address;
}

QByteArray errorReply(const QString& text)
{
    JsonWriter writer;
    writer.beginObject();
    writer.field("ok"_L1, false);
    writer.field("error"_L1, text);
    writer.endObject();
    return writer.take();
}

// The answers the server gives by itself, before any request reaches the handler.
QByteArray ownErrorBody(int status)
{
    switch (status) {
    case 400: return errorReply(u"Ungültige Anfrage."_s);
    case 413: return errorReply(u"Anfrage zu groß."_s);
    case 431: return errorReply(u"Kopf zu groß."_s);
    case 500: return errorReply(u"Interner Fehler."_s);
    default: return {};
    }
}

// The command's JSON object; throws with the text the phone gets.
QJsonObject commandBody(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion runs when the result is assigned to a QString, so the type must be spelled
    // out: hasError() below would otherwise be asked before anything was decoded. Stateless makes
    // a sequence cut off at the end an error instead of a wait for more bytes.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw OwnError(u"Anfrage ist kein gültiges UTF-8."_s);
    // An empty body counts as an empty object, so handle() reports the missing action rather than
    // a parse error.
    if (text.trimmed().isEmpty())
        return {};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw OwnError(parseError.errorString());
    if (!document.isObject())
        throw OwnError(u"Anfrage ist kein JSON-Objekt."_s);
    return document.object();
}

} // namespace

// Takes effect at the next start(); a server already listening keeps its address.
void setRemoteControlListenAddressOverride(std::optional<QHostAddress> address)
{
    listenAddressOverride() = std::move(address);
}

RemoteControlServer::RemoteControlServer(RemoteControlStatusProvider statusProvider,
                                         RemoteControlCommandHandler commandHandler, QObject* parent)
    : QObject(parent), statusProvider_(std::move(statusProvider)), commandHandler_(std::move(commandHandler))
{
}

RemoteControlServer::~RemoteControlServer() { stop(); }

void RemoteControlServer::start(int port, const QString& code)
{
    if (server_)
        return;
    code_ = code;
    auto handler = [this](HttpRequest request, HttpResponder responder) {
        return handle(std::move(request), std::move(responder));
    };
    // Stays local until listen() succeeds: when it fails, the throw destroys it and isRunning()
    // remains false.
    auto server = std::make_unique<HttpServer>(std::move(handler));
    server->setCommonHeaders({
        {"content-type", "application/json; charset=utf-8"},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Headers", "content-type, x-zorviks-remote-token"},
    });
    server->setErrorBody(ownErrorBody);
    if (const std::optional<QString> error = server->listen(listenAddressOverride().value_or(QHostAddress(QHostAddress::AnyIPv4)), quint16(port)))
        throw RemoteControlStartError(error->toStdString());
    server_ = std::move(server);
}

void RemoteControlServer::stop()
{
    // server_ is emptied before close() runs, so isRunning() already says false meanwhile and a
    // second stop() finds nothing to do.
    if (const std::unique_ptr<HttpServer> server = std::move(server_))
        server->close();
}

bool RemoteControlServer::isRunning() const { return server_ != nullptr; }

quint16 RemoteControlServer::port() const { return server_ ? server_->serverPort() : 0; }

QStringList RemoteControlServer::addressLines(const QList<QHostAddress>& addresses, int port)
{
    QStringList lines;
    QSet<QString> seen;
    for (const QHostAddress& address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() || address.isLinkLocal())
            continue;
        const QString line = u"http://"_s + address.toString() + u':' + QString::number(port);
        if (!seen.contains(line)) {
            seen.insert(line);
            lines.append(line);
        }
    }
    return lines;
}

QCoro::Task<QStringList> RemoteControlServer::localAddresses(int port)
{
    // Asking the system for its interfaces can take a while on some machines.
    auto listing = [port] {
        QList<QHostAddress> addresses;
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& networkInterface : interfaces) {
            const QList<QNetworkAddressEntry> entries = networkInterface.addressEntries();
            for (const QNetworkAddressEntry& entry : entries)
                addresses.append(entry.ip());
        }
        return addressLines(addresses, port);
    };
    co_return co_await runInPool(std::move(listing));
}

bool RemoteControlServer::sameCode(QByteArrayView presented, QByteArrayView expected)
{
    // Every byte of the longer one is looked at, whatever matched before.
    const qsizetype length = std::max(presented.size(), expected.size());
    // Unequal lengths must count by themselves: missing bytes are read as 0, so a value with a
    // trailing zero byte would otherwise equal the same value without it.
    unsigned difference = presented.size() == expected.size() ? 0u : 1u;
    for (qsizetype i = 0; i < length; ++i) {
        const auto a = static_cast<unsigned char>(i < presented.size() ? presented[i] : 0);
        const auto b = static_cast<unsigned char>(i < expected.size() ? expected[i] : 0);
        difference |= unsigned(a ^ b);
    }
    return difference == 0;
}

qint64 RemoteControlServer::nowMs() const
{
    return clock_ ? clock_() : QDeadlineTimer::current().deadline();
}

// With five free tries, the sixth wrong code makes later requests slow, until 60000 ms have passed
// since the last wrong one. The lookup adds no entry.
bool RemoteControlServer::slowed(const QHostAddress& address) const
{
    const auto it = wrongCodes_.constFind(address);
    return it != wrongCodes_.cend() && it->count > kFreeWrongCodes && nowMs() - it->lastMs < kWrongCodeQuietMs;
}

void RemoteControlServer::noteWrongCode(const QHostAddress& address)
{
    const qint64 now = nowMs();
    auto it = wrongCodes_.find(address);
    if (it == wrongCodes_.end()) {
        // Room is made only for a new address. The iterator is taken afresh from insert() after
        // the erase.
        if (wrongCodes_.size() >= kMaxWrongCodeAddresses) {
            auto quietest = wrongCodes_.begin();
            for (auto other = wrongCodes_.begin(); other != wrongCodes_.end(); ++other) {
                if (other->lastMs < quietest->lastMs)
                    quietest = other;
            }
            wrongCodes_.erase(quietest);
        }
        it = wrongCodes_.insert(address, {});
    } else if (now - it->lastMs >= kWrongCodeQuietMs) {
        it->count = 0; // a new burst
    }
    ++it->count;
    it->lastMs = now;
    // Equality, not "greater than", limits the log to one line per burst: the count passes 6 once
    // before a quiet period resets it.
    if (it->count == kFreeWrongCodes + 1 && log_) {
        log_(u"Fernbedienung: wiederholt falscher Code von "_s + address.toString()
             + u" – weitere Anfragen dieser Adresse werden verlangsamt beantwortet."_s);
    }
}

QByteArray RemoteControlServer::statusReply() const
{
    JsonWriter writer(4096);
    writer.beginObject();
    writer.field("ok"_L1, true);
    if (statusProvider_)
        statusProvider_(writer);
    writer.endObject();
    return writer.take();
}

QCoro::Task<> RemoteControlServer::handle(HttpRequest request, HttpResponder responder)
{
    QPointer<RemoteControlServer> self(this);
    // Browsers send the preflight without the code header, so it has to be answered before the
    // code check.
    if (request.method() == "OPTIONS") {
        responder.send(200);
        co_return;
    }
    // A field sent twice is no code: its values would only be joined.
    int tokenFields = 0;
    QByteArray presented;
    for (const auto& [name, value] : request.headers()) {
        if (name.compare(QByteArrayView(kTokenHeader), Qt::CaseInsensitive) == 0) {
            ++tokenFields;
            presented = value;
        }
    }
    const QHostAddress peer = request.peerAddress();
    if (slowed(peer)) {
        // Guessing from this address goes at the pace of the wait, whatever it presents.
        auto waiting = QCoro::sleepFor(slowAnswer_);
        co_await waiting;
        // The server may have been destroyed during the wait, so self is tested before any member
        // is touched.
        if (!self || responder.isDone())
            co_return;
    }
    // The test for an empty code_ is needed because sameCode() finds two empty values equal. A
    // missing header also counts as a wrong code; a right one does not lower the count.
    if (tokenFields != 1 || code_.isEmpty() || !sameCode(presented, code_.toUtf8())) {
        noteWrongCode(peer);
        responder.send(401, errorReply(u"Fernbedienungs-Code falsch."_s));
        co_return;
    }
    std::optional<QString> failure;
    try {
        if (request.method() == "GET" && request.path() == "/remote/status") {
            responder.send(200, statusReply());
            co_return;
        }
        if (request.method() == "POST" && request.path() == "/remote/command") {
            const QJsonObject body = commandBody(request.body());
            const QString action = json::textOr(body.value("action"_L1), QString()).trimmed();
            if (action.isEmpty())
                throw OwnError(u"Fernbedienungs-Befehl fehlt."_s);
            if (commandHandler_) {
                // An exception from the command surfaces at the co_await and ends as a 400 with
                // its text. Without a handler the status is sent straight away.
                auto applying = commandHandler_(action, body);
                co_await applying;
            }
            if (!self)
                co_return;
            responder.send(200, statusReply());
            co_return;
        }
        responder.send(404, errorReply(u"Unbekannter Fernbedienungs-Aufruf."_s));
        co_return;
    } catch (...) {
        // Our own failures without the prefix the log gives them: the phone shows the text.
        failure = errorMessage(std::current_exception());
    }
    // Reached only through the catch block, as each path in the try returns, so failure is set. No
    // member is used here, which matters if the server went away during the command.
    responder.send(400, errorReply(*failure));
}

} // namespace app

#include "moc_remote_control_server.cpp"
