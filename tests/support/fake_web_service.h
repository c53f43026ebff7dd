#pragma once

#include "support/free_port.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <utility>

namespace testing_support {

// A scripted web service on 127.0.0.1 for the clients of outside web services: each path
// has an answer, every request is logged. An answer may be a plain reply, silence, a reply
// held back until release(), or a body that never ends. Connections close after the answer.
class FakeWebService {
public:
    struct Answer {
        enum class Mode {
            reply,   // the head and the body at once
            silent,  // reads the request and never answers
            held,    // answers once release() is called
            endless, // a head without length, then body bytes until the client goes
            drop,    // reads the request and closes the connection
            garbage, // bytes that are not HTTP, then closes
        };
        // Written as {status, body, type, mode, declared length}, the head lines set apart.
        Answer(int status = 200, QByteArray body = {}, QByteArray contentType = "application/json",
               Mode mode = Mode::reply, qint64 declaredLength = -1)
            : status(status), body(std::move(body)), contentType(std::move(contentType)), mode(mode),
              declaredLength(declaredLength)
        {
        }

        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        Mode mode = Mode::reply;
        // Sent as Content-Length in place of the body's size (a declared size too large).
        qint64 declaredLength = -1;
        // Further head lines, such as a redirect's Location.
        QList<std::pair<QByteArray, QByteArray>> headers;

        static Answer json(const QByteArray& body, int status = 200)
        {
            Answer answer;
            answer.status = status;
            answer.body = body;
            return answer;
        }
        static Answer redirect(const QByteArray& location, int status = 302)
        {
            Answer answer;
            answer.status = status;
            answer.body = "";
            answer.headers = {{"Location", location}};
            return answer;
        }
        static Answer of(Mode mode)
        {
            Answer answer;
            answer.mode = mode;
            return answer;
        }
    };

    struct Request {
        QByteArray method;
        QString path;
        // In their order on the wire, decoded.
        QList<std::pair<QString, QString>> query;
        // Names in lower case.
        QHash<QByteArray, QByteArray> headers;
    };

    FakeWebService();
    FakeWebService(const FakeWebService&) = delete;
    FakeWebService& operator=(const FakeWebService&) = delete;

    // http://127.0.0.1:<port>
    QString baseUrl() const;
    QString url(const QString& path) const { return baseUrl() + path; }
    // Paths without an answer get 404.
    void setAnswer(const QString& path, Answer answer) { answers_.insert(path, std::move(answer)); }
    const QList<Request>& requests() const { return requests_; }
    int held() const;
    // Answers every held request with its answer's reply.
    void release();

private:
    struct Held {
        QPointer<QTcpSocket> socket;
        Answer answer;
    };

    void accept();
    void readFrom(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Answer& answer);
    void feedEndless(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, Answer> answers_;
    QList<Request> requests_;
    QList<Held> held_;
};

} // namespace testing_support
