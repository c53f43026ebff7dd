#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpSocket>

#include <optional>
#include <utility>

namespace testing_support {

// One answer as it came over the wire.
struct RawHttpResponse {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool hasHeader(QByteArrayView name) const;
    QByteArray header(QByteArrayView name) const;
};

// A test client for our own HTTP server: sends exact bytes (also one at a time), reads the
// raw answer, can stop reading or half-close. Everything runs on the test's event loop.
class RawHttpClient {
public:
    RawHttpClient();

    bool connectTo(quint16 port, int timeoutMs = 5000);
    void send(const QByteArray& bytes);
    // One byte per write, each on its own event-loop turn.
    void sendBytewise(const QByteArray& bytes);
    // No more reads: the bytes stay in the kernel, so the server's writes back up.
    void stopReading();
    void resumeReading();
    // Ends the sending direction only.
    void halfClose();
    void close();

    // Every byte received so far (answers not yet taken included).
    const QByteArray& received();
    // True once the server closed the connection.
    bool isClosed();
    bool waitForClose(int timeoutMs = 5000);
    bool waitForBytes(qsizetype count, int timeoutMs = 5000);

    // The next complete answer, parsed and removed from the received bytes. An answer to
    // HEAD has no body whatever its head says. Throws when none came in time.
    RawHttpResponse readResponse(bool toHead = false, int timeoutMs = 5000);
    // Parses the next answer from the received bytes if it is complete.
    std::optional<RawHttpResponse> takeResponse(bool toHead = false);

    QTcpSocket& socket() { return socket_; }

private:
    void pull();

    QTcpSocket socket_;
    QByteArray received_;
    bool reading_ = true;
    bool closed_ = false;
};

// Parses one answer from the front of the bytes: its length in bytes, or 0 when it is not
// complete yet (at the end of the bytes when `ended`, a body without length is complete).
qsizetype parseRawResponse(const QByteArray& bytes, bool toHead, bool ended, RawHttpResponse& response);

} // namespace testing_support
