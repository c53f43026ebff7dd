#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpServer>

namespace testing_support {

// Serves one body as audio/mpeg over HTTP/1.0 on 127.0.0.1, closing each connection after
// the answer. With byte ranges it answers "Range: bytes=N-" with the rest of the body; a
// silent server accepts connections and never answers.
class LocalAudioServer {
public:
    struct Options {
        bool answers = true;
        bool byteRanges = true;
    };

    explicit LocalAudioServer(QByteArray body, Options options);
    explicit LocalAudioServer(QByteArray body) : LocalAudioServer(std::move(body), Options{}) {}
    LocalAudioServer(const LocalAudioServer&) = delete;
    LocalAudioServer& operator=(const LocalAudioServer&) = delete;

    // http://127.0.0.1:<port>/<name>
    QString url(const QString& name = QStringLiteral("stream.mp3")) const;
    int connections() const { return connections_; }

private:
    void accept();
    QByteArray answerTo(const QByteArray& request) const;

    QTcpServer server_;
    QByteArray body_;
    Options options_;
    int connections_ = 0;
};

} // namespace testing_support
