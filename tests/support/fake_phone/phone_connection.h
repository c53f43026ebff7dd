// One client connection of the fake phone: reads a request head, then exactly
// Content-Length body bytes, hands both to its handler and waits for the reply before
// it reads the next request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace fakephone {

class PhoneConnection;

struct RequestHead {
    QByteArray method;
    QByteArray path;
    QByteArray query;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    qint64 contentLength = 0;
    bool close = false; // "connection: close"
    QByteArray header(const QByteArray& name) const;
    int count(const QByteArray& name) const;
};

class PhoneConnectionHandler {
public:
    enum class BodyMode { Buffer, Stream };
    virtual ~PhoneConnectionHandler() = default;
    // A head arrived; the handler may reply at once (the body is then skipped).
    virtual BodyMode headReceived(PhoneConnection* connection) = 0;
    virtual void bodyChunk(PhoneConnection* connection, const char* data, qint64 size) = 0;
    virtual void bodyComplete(PhoneConnection* connection, const QByteArray& body) = 0;
    // The client went away; midBody is true when a body was still expected.
    virtual void connectionLost(PhoneConnection* connection, bool midBody) = 0;
    // Bytes after a complete body that do not start a request.
    virtual void garbage(PhoneConnection* connection, bool afterBody) = 0;
};

class PhoneConnection : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxHeadBytes = 64 * 1024;

    PhoneConnection(QTcpSocket* socket, PhoneConnectionHandler* handler, QObject* parent);
    ~PhoneConnection() override;

    const RequestHead& head() const { return m_head; }
    qint64 bodyReceived() const { return m_bodyReceived; }
    bool awaitingReply() const { return m_state == State::AwaitReply; }

    void reply(int status, const QByteArray& body,
               const QByteArray& contentType = "application/json; charset=utf-8");
    // A reply before the body was read: the rest of the body is read and dropped.
    void replyEarly(int status, const QByteArray& body);
    void replyAndClose(int status, const QByteArray& body);
    void sendRawAndClose(const QByteArray& bytes);
    void sendRaw(const QByteArray& bytes);
    void closeGracefully();
    void reset();
    // Reads at most bytesPerTick every 10 ms while a body streams in; 0 lifts it.
    void throttle(qint64 bytesPerTick);
    // While held, no more of the body is read, so the client's bytes stop moving.
    void hold(bool held);
    // Nothing more is read or answered; the connection closes after ms.
    void stallThenClose(int ms);
    // A stall closes now rather than after its time.
    void endStall();
    qint64 largestBuffer() const { return m_largestBuffer; }

signals:
    void closed();

private:
    enum class State { Head, Body, AwaitReply, Drain, Dead };

    void readAvailable();
    bool parseHead(const QByteArray& text);
    void startBody();
    void finishBody();
    void deliver(const char* data, qint64 size);
    void afterReply();
    void onDisconnected();
    void badRequest();

    QTcpSocket* m_socket;
    PhoneConnectionHandler* m_handler;
    State m_state = State::Head;
    RequestHead m_head;
    QByteArray m_in;
    QByteArray m_body;
    QByteArray m_chunk;
    qint64 m_bodyReceived = 0;
    PhoneConnectionHandler::BodyMode m_mode = PhoneConnectionHandler::BodyMode::Buffer;
    bool m_repliedEarly = false;
    bool m_closeAfterReply = false;
    bool m_lost = false;
    bool m_closedMidBody = false;
    bool m_halfClosed = false;
    qint64 m_lastContentLength = 0;
    bool m_requestSeen = false;
    qint64 m_throttle = 0;
    bool m_held = false;
    qint64 m_largestBuffer = 0;
    QTimer m_tick;
    QTimer m_stall;
};

} // namespace fakephone
