// Records of the fake phone: what it holds and what it saw, readable by tests.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace fakephone {

struct FakePhoneOptions {
    QHostAddress address = QHostAddress::LocalHost; // 127/8 only
    quint16 httpPort = 0;
    quint16 udpPort = 0;
    bool udp = true;
    QString pin = QStringLiteral("4711");
    QString deviceId = QStringLiteral("fake-phone-1");
    QString appName = QStringLiteral("Zorviks Pocket Studio");
    bool healthDeviceId = true; // /health names the device id
    bool healthApp = true;      // /health names the app
    bool sink = false;          // uploads are counted and hashed, not stored
    bool sinkHash = true;       // sink mode computes SHA-256 (off only for throughput runs)
    QString storeFolder;        // empty: a temporary folder of its own
    int autoApproveAfterPolls = -1;
    bool recordRequests = true; // off in the long-running program
};

struct FakePhonePorts {
    quint16 http = 0;
    quint16 udp = 0;
};

struct FakeSong {
    QString id;           // "t1", "t2", …
    QString sourceId;     // empty for a local song without one
    QJsonObject members;  // the header's members (title, artist, …)
    qint64 playCount = 0;
    qint64 externalPlayCount = 0;
    qint64 sizeBytes = 0;
    QByteArray sha256;    // sink mode
    QString filePath;     // store mode
    QByteArray cover;
    QString coverFileName;
    bool local = false;   // the phone's own music
    QString sourcePath() const { return members.value(QStringLiteral("sourcePath")).toString(); }
};

struct FakePlaylist {
    QString id; // "p1", …
    QString name;
    QString sourcePath;
    QStringList songIds;
    bool isSmart = false;
    QString createdAtIso;
};

struct FakePairing {
    QString clientId;
    QString clientName;
    QString state = QStringLiteral("pending"); // pending, approved, refused
    QString token;
    bool withoutToken = false;
    bool revoked = false;
    int polls = 0;
};

struct FakeQueueEntry {
    QString title;
    QString artist;
};

struct FakePlayer {
    bool isPlaying = false;
    std::optional<FakeQueueEntry> current;
    double volume = 1.0;
    QList<FakeQueueEntry> queue;
    int position = -1; // index of the current entry in the queue, -1 when outside it
};

struct FakeRequest {
    QByteArray method;
    QByteArray path;
    QByteArray query;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;     // JSON routes only
    qint64 bodyBytes = 0;
    int status = 0;      // 0: no reply sent
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers)
            if (key == name)
                return value;
        return {};
    }
};

enum class BadDiscoveryReply { NotJson, Array, OkText, PortText, FractionalPort, OnlyOk, NegativePort, HugePort };

struct FakeFault {
    enum class Kind {
        RawStatus,      // status + raw body
        NotHttp,        // bytes that are not HTTP, then close
        CloseBeforeReply,
        DelayHead,      // the normal reply after ms
        Stall,          // nothing, then close after ms
        HeadThenStall,  // a head announcing a body, no body, close after ms
        Trickle,        // the head and `bytes` bytes of the body; the rest as the test drips it
        CloseAfterBytes,  // /sync/track: FIN after `bytes` payload bytes
        ResetAfterBytes,  // /sync/track: RST after `bytes` payload bytes
        SlowRead,       // /sync/track: read `bytes` per 10 ms
        NoVerified,     // /sync/track: ok without verified
        OkFalse,        // /sync/track: ok false
        Skipped,        // /sync/track: skipped
        RevokePairings, // every approved pairing revoked before this request
        ChangePin,      // the PIN becomes `body` before this request
        FullStorage,    // capacity set to what is stored before this request
    };
    Kind kind = Kind::RawStatus;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json; charset=utf-8";
    int ms = 0;
    qint64 bytes = 0;
    bool once = true; // false: from the n-th request on

    static FakeFault raw(int status, const QByteArray& body,
                         const QByteArray& contentType = "application/json; charset=utf-8")
    {
        FakeFault fault;
        fault.status = status;
        fault.body = body;
        fault.contentType = contentType;
        return fault;
    }
    static FakeFault of(Kind kind, int ms = 0, qint64 bytes = 0)
    {
        FakeFault fault;
        fault.kind = kind;
        fault.ms = ms;
        fault.bytes = bytes;
        return fault;
    }
    FakeFault repeated() const
    {
        FakeFault copy = *this;
        copy.once = false;
        return copy;
    }
};

} // namespace fakephone
