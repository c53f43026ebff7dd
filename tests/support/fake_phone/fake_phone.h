// A stand-in for the phone app: its HTTP API and its UDP discovery responder, in the
// test's own process (or alone in the fake_phone program). It checks what clients send
// strictly and records every request, so tests can see client faults.
#pragma once

#include "fake_phone_types.h"
#include "phone_connection.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <memory>
#include <optional>
#include <unordered_map>

namespace fakephone {

class RawJsonKeys;

class FakePhone : public QObject, private PhoneConnectionHandler {
    Q_OBJECT
public:
    static constexpr qint64 maxJsonBody = 256LL * 1024 * 1024;
    static constexpr qint64 maxCoverBytes = 12582912;
    static constexpr qint64 maxFrameHeader = 1024 * 1024;

    explicit FakePhone(QObject* parent = nullptr);
    ~FakePhone() override;

    // Listens; nothing when an address outside 127/8 is asked for or a bind fails.
    std::optional<FakePhonePorts> start(const FakePhoneOptions& options = {});
    void stop();
    FakePhonePorts ports() const { return m_ports; }
    const FakePhoneOptions& options() const { return m_options; }

    // Pairing and authorisation.
    void setPin(const QString& pin) { m_options.pin = pin; }
    QString pin() const { return m_options.pin; }
    bool approve(const QString& clientId);
    bool approveWithoutToken(const QString& clientId);
    bool refuse(const QString& clientId);
    void autoApproveAfterPolls(int polls) { m_options.autoApproveAfterPolls = polls; }
    bool revoke(const QString& clientId);

    // State.
    QString seedSong(FakeSong song);
    QString seedPlaylist(FakePlaylist playlist);
    bool playOnPhone(const QString& sourceId, int plays);
    void setPlayer(const FakePlayer& player) { m_player = player; }
    void setCapacity(std::optional<qint64> bytes) { m_capacity = bytes; }
    void setUploadLimit(int uploads) { m_uploadLimit = uploads; }
    // While held, uploads in flight and new ones read no more of their body: a test stalls
    // the client's sending and releases it when it is ready for what follows.
    void holdUploads(bool hold);

    // Faults: route is a path such as "/sync/track"; from counts that route's requests from 1.
    void inject(const QString& route, const FakeFault& fault, int from = 1);
    void clearFaults() { m_faults.clear(); }
    // The next bytes of every trickling reply (Kind::Trickle); a finished one closes.
    void drip(qint64 bytes);
    int tricklingReplies() const;
    // Every stalled connection (Kind::Stall, HeadThenStall) closes now.
    void endStalls();

    // Discovery knobs.
    void setDiscoveryDelay(int ms) { m_discoveryDelay = ms; }
    void setBadDiscoveryReplies(const QList<BadDiscoveryReply>& replies) { m_badReplies = replies; }
    void setDiscoveryMuted(bool muted) { m_discoveryMuted = muted; }
    // Held replies go out only on release, so a test sets the order of several phones.
    void holdDiscoveryReplies(bool hold) { m_holdReplies = hold; }
    void releaseDiscoveryReplies();

    // Readers.
    QString deviceId() const { return m_options.deviceId; }
    QString appName() const { return m_options.appName; }
    QList<FakeSong> songs() const { return m_songs; }
    std::optional<FakeSong> song(const QString& sourceId) const;
    QList<FakePlaylist> playlists() const { return m_playlists; }
    QList<FakePairing> pairings() const { return m_pairings; }
    QStringList sessions() const { return m_sessions; }
    std::optional<qint64> capacity() const { return m_capacity; }
    qint64 storedBytes() const;
    qint64 freeBytes() const;
    FakePlayer player() const { return m_player; }
    QList<FakeRequest> requests() const { return m_requests; }
    qint64 requestCount() const { return m_requestCount; }
    // The requests so far to one path.
    qint64 requestsTo(const QByteArray& path) const;
    QStringList violations() const { return m_violations; }
    int openConnections() const { return m_openConnections; }
    int maxConnections() const { return m_maxConnections; }
    int maxConcurrentUploads() const { return m_maxUploads; }
    int abortedUploads() const { return m_abortedUploads; }
    int signOffs() const { return m_signOffs; }
    QList<QByteArray> datagrams() const { return m_datagrams; }
    int discoveryReplies() const { return m_discoveryRepliesSent; }
    QString storedFilePath(const QString& sourceId) const;
    QByteArray storedFile(const QString& sourceId) const;
    QString storeFolder() const { return m_storeFolder; }
    qint64 largestBuffer() const;
    qint64 uploadedBytes() const { return m_uploadedBytes; }

signals:
    void requestAnswered();
    void datagramReceived();

private:
    struct Pending;
    struct Injected {
        QString route;
        FakeFault fault;
        int from = 1;
    };

    BodyMode headReceived(PhoneConnection* connection) override;
    void bodyChunk(PhoneConnection* connection, const char* data, qint64 size) override;
    void bodyComplete(PhoneConnection* connection, const QByteArray& body) override;
    void connectionLost(PhoneConnection* connection, bool midBody) override;
    void garbage(PhoneConnection* connection, bool afterBody) override;

    void acceptConnections();
    void readDatagrams();
    void sendDiscoveryReplies(const QHostAddress& to, quint16 port);

    void answer(PhoneConnection* connection, int status, const QJsonObject& body);
    void answerError(PhoneConnection* connection, int status, const QString& error);
    void send(PhoneConnection* connection, int status, const QByteArray& body,
              const QByteArray& contentType);
    void finishUploadCount(Pending& pending);
    std::optional<FakeFault> faultFor(const QString& route);
    void violation(const QString& text);
    QString authorise(const RequestHead& head, const QString& path, int& status) const;
    void checkHeaders(const RequestHead& head, const QString& path);

    // Routes with a JSON body or none.
    void route(PhoneConnection* connection, const QString& path, const QJsonObject& body,
               const RawJsonKeys& raw);
    QJsonObject health() const;
    QJsonObject syncStatus() const;
    std::pair<int, QJsonObject> trustRequest(const QJsonObject& body);
    std::pair<int, QJsonObject> trustStatus(const QByteArray& query);
    QJsonObject prepare(const QJsonObject& body, const RawJsonKeys& raw);
    std::pair<int, QJsonObject> finishSession(const QJsonObject& body);
    QByteArray libraryTracks() const;
    QJsonObject playcountDeltas(const QJsonObject& body);
    QJsonObject metadata(const QJsonObject& body, const RawJsonKeys& raw);
    QJsonObject uploadPlaylists(const QJsonObject& body, const RawJsonKeys& raw);
    QJsonObject libraryPlaylists() const;
    QJsonObject cleanupPreview(const QJsonObject& body);
    QJsonObject cleanupExecute(const QJsonObject& body);
    QJsonObject remoteState() const;
    std::pair<int, QJsonObject> remoteCommand(const QJsonObject& body);

    // Uploads in the frame.
    void trackChunk(PhoneConnection* connection, Pending& pending, const char* data, qint64 size);
    void trackHeaderComplete(PhoneConnection* connection, Pending& pending);
    void trackComplete(PhoneConnection* connection, Pending& pending);
    void cover(PhoneConnection* connection, const QByteArray& body);

    // Strict checks of the request members.
    void checkSongObject(const QJsonValue& value, const RawJsonKeys& raw, const QString& where,
                         bool pcMaster, const QStringList& extraKeys = {});
    void checkPlaylistObject(const QJsonValue& value, const RawJsonKeys& raw, const QString& where);
    void checkTextList(const QJsonValue& value, const QString& where);

    int songIndexBySourceId(const QString& sourceId) const;
    int songIndexById(const QString& id) const;
    bool isCleanupCandidate(const FakeSong& song, const QSet<QString>& keep) const;
    void removeSong(int index);
    QString newSongId() { return QStringLiteral("t%1").arg(++m_nextSong); }

    FakePhoneOptions m_options;
    FakePhonePorts m_ports;
    QTcpServer m_server;
    QUdpSocket m_udp;
    std::unique_ptr<QTemporaryDir> m_ownStore;
    QString m_storeFolder;

    QList<FakeSong> m_songs;
    QHash<QString, int> m_pcPaths; // normalised path → PC songs with it
    QList<FakePlaylist> m_playlists;
    QList<FakePairing> m_pairings;
    QStringList m_sessions;
    std::optional<qint64> m_capacity;
    FakePlayer m_player;
    int m_nextSong = 0;
    int m_nextPlaylist = 0;
    int m_nextUpload = 0;

    QList<FakeRequest> m_requests;
    QStringList m_violations;
    QHash<QString, int> m_routeCounts;
    QList<Injected> m_faults;
    struct Trickling {
        QPointer<PhoneConnection> connection;
        QByteArray rest;
    };
    QList<Trickling> m_trickling;
    std::unordered_map<PhoneConnection*, std::unique_ptr<Pending>> m_pending;
    QList<QPointer<PhoneConnection>> m_connections;
    qint64 m_requestCount = 0;
    int m_openConnections = 0;
    int m_maxConnections = 0;
    int m_uploadsInFlight = 0;
    int m_maxUploads = 0;
    int m_uploadLimit = 0; // 0: no limit checked
    int m_abortedUploads = 0;
    int m_signOffs = 0;
    qint64 m_uploadedBytes = 0;
    qint64 m_closedLargestBuffer = 0;

    QList<QByteArray> m_datagrams;
    QList<BadDiscoveryReply> m_badReplies;
    QList<std::pair<QHostAddress, quint16>> m_heldReplies;
    int m_discoveryDelay = 0;
    bool m_discoveryMuted = false;
    bool m_holdUploads = false;
    bool m_holdReplies = false;
    int m_discoveryRepliesSent = 0;
};

} // namespace fakephone
