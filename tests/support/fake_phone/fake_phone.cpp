/*
 * Plays a phone that a PC syncs with: an HTTP server on a loopback address, plus optional UDP
 * discovery, that holds songs, playlists, pairings and a player in memory. Each request enters at
 * headReceived(), which records it, picks an injected fault and checks route, method, headers and
 * credentials. JSON bodies then pass through bodyComplete() and route(), while a song upload is
 * parsed chunk by chunk by trackChunk(). Replies come together in send(), where a fault can
 * replace or spoil them. The state between head and reply sits in m_pending, one entry per
 * connection. Protocol breaches are collected by violation() and mostly do not change the reply.
 */
#include "fake_phone.h"

#include "raw_json_keys.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace fakephone {

namespace {

// Sent with the replies and also compared byte for byte with the content type of JSON requests, so
// changing the spacing or charset changes what checkHeaders() accepts.
const QByteArray jsonType = "application/json; charset=utf-8";
// A datagram must equal these bytes exactly to be answered; one with a trailing newline is
// recorded but gets no reply.
const QByteArray discoveryRequest = "ZORVIKS_SYNC_DISCOVER_V1";

// The order matters: checkSongObject() compares the first keys of the raw JSON text with this
// list. An upload header that lacks one of them is refused with 400.
const QStringList songKeys = {
    QStringLiteral("sourceId"), QStringLiteral("sourcePath"), QStringLiteral("fileName"),
    QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album"),
    QStringLiteral("genre"), QStringLiteral("year"), QStringLiteral("composer"),
    QStringLiteral("publisher"), QStringLiteral("bpm"), QStringLiteral("sizeBytes"),
    QStringLiteral("addedAtIso"), QStringLiteral("rating"), QStringLiteral("externalPlayCount"),
    QStringLiteral("playCountMaster"), QStringLiteral("lastPlayedIso")};

// The header members the phone keeps as the song's metadata.
const QStringList metadataKeys = {
    QStringLiteral("sourcePath"), QStringLiteral("fileName"), QStringLiteral("title"),
    QStringLiteral("artist"), QStringLiteral("album"), QStringLiteral("genre"),
    QStringLiteral("year"), QStringLiteral("composer"), QStringLiteral("publisher"),
    QStringLiteral("bpm"), QStringLiteral("sizeBytes"), QStringLiteral("addedAtIso"),
    QStringLiteral("rating"), QStringLiteral("lastPlayedIso")};

// The gate for 404 in headReceived(). A path added here also needs a branch in route() or
// bodyComplete(), because route() has no fallback and the request would stay without a reply.
const QStringList routePaths = {
    QStringLiteral("/health"), QStringLiteral("/sync/status"), QStringLiteral("/sync/disconnect"),
    QStringLiteral("/sync/trust/request"), QStringLiteral("/sync/trust/status"),
    QStringLiteral("/sync/session/prepare"), QStringLiteral("/sync/session/finish"),
    QStringLiteral("/library/tracks"), QStringLiteral("/sync/playcount-deltas"),
    QStringLiteral("/sync/track"), QStringLiteral("/sync/metadata"), QStringLiteral("/sync/playlists"),
    QStringLiteral("/sync/cover"), QStringLiteral("/library/playlists"),
    QStringLiteral("/sync/cleanup/preview"), QStringLiteral("/sync/cleanup/execute"),
    QStringLiteral("/remote/status"), QStringLiteral("/remote/command")};

// A known path that is not listed here is expected to be a POST with a body. headReceived() uses
// this for the 405 check, bodyComplete() to decide whether a body must be parsed.
bool isGetRoute(const QString& path)
{
    return path == QLatin1String("/health") || path == QLatin1String("/sync/status")
        || path == QLatin1String("/sync/trust/status") || path == QLatin1String("/library/tracks")
        || path == QLatin1String("/library/playlists") || path == QLatin1String("/remote/status");
}

// These bodies are binary frames: a 4 byte big-endian header length, that many bytes of JSON, then
// the payload up to Content-Length.
bool isFrameRoute(const QString& path)
{
    return path == QLatin1String("/sync/track") || path == QLatin1String("/sync/cover");
}

// JSON numbers arrive as doubles, so 3 and 3.0 both pass, while 3.5 and the text "3" fail. The
// finite test is needed because infinity equals its own floor.
bool isInteger(const QJsonValue& value)
{
    return value.isDouble() && std::isfinite(value.toDouble())
        && value.toDouble() == std::floor(value.toDouble());
}

// Cuts towards zero, so 2.9 gives 2. Callers that must refuse fractions test isInteger() first.
qint64 integer(const QJsonValue& value, qint64 fallback = 0)
{
    return value.isDouble() ? static_cast<qint64>(value.toDouble()) : fallback;
}

// Makes Windows paths comparable: "C:\Music\A.mp3" and "c:/music/a.MP3" both become
// "c:/music/a.mp3". Keys of m_pcPaths have this form, so look them up with normalised text only.
QString normalise(const QString& path)
{
    QString text = path;
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text.toLower();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Draws 64 hex digits of 4 bits each, 256 random bits in all, from the system generator.
QString newToken()
{
    static const char digits[] = "0123456789abcdef";
    QString token;
    for (int i = 0; i < 64; ++i)
        token.append(QLatin1Char(digits[QRandomGenerator::system()->bounded(16)]));
    return token;
}

QString isoNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

} // namespace

// What one connection's request in progress needs between its head and its reply.
struct FakePhone::Pending {
    // Index into m_requests, or -1 when recording is switched off; test it before every use.
    int requestIndex = -1;
    QString path;
    // Chosen once when the head arrives and then read by the upload steps and by send(), so one
    // request keeps the same fault from start to end.
    std::optional<FakeFault> fault;
    bool decided = false;     // answered (or about to be) before the body was read
    bool upload = false;      // counted as a /sync/track in flight
    bool finished = false;    // the upload was complete and kept
    // /sync/track frame
    enum class Phase { Length, Header, Payload, Drop } phase = Phase::Length;
    // Collects the 4 length bytes first and the JSON header after that. Payload bytes are not put
    // here, which keeps memory use independent of the song's size.
    QByteArray buffer;
    quint32 headerLength = 0;
    QJsonObject header;
    // Content-Length less the 4 length bytes and the header, known once the header is complete.
    qint64 payloadSize = 0;
    // Bytes of payload taken so far. It decides when a CloseAfterBytes or ResetAfterBytes fault
    // strikes and becomes the stored song's size.
    qint64 payloadReceived = 0;
    // Status and text of a refusal found while the body is still arriving. They wait here until
    // trackComplete() sends them.
    int dropStatus = 0;
    QString dropError;
    // Marks a drop that ends in a friendly "skipped" reply; dropStatus and dropError are then
    // ignored.
    bool dropSkipped = false;
    // The part file being written. It is null when uploads go to the sink, and again after the
    // file was renamed to its final place.
    std::unique_ptr<QFile> file;
    // Set only when no file is written and the options ask for a hash of the sink's data.
    std::unique_ptr<QCryptographicHash> hash;
};

// The sockets are members and are connected once here. start() and stop() merely open and close
// them, so a restart does not connect the signals twice.
FakePhone::FakePhone(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakePhone::acceptConnections);
    connect(&m_udp, &QUdpSocket::readyRead, this, &FakePhone::readDatagrams);
}

FakePhone::~FakePhone()
{
    stop();
}

// Opens the sockets and returns the ports really in use, or nothing on failure. Running sockets
// are closed first, but songs, playlists and pairings are left as they are, so a test can seed
// before starting or restart the same phone.
std::optional<FakePhonePorts> FakePhone::start(const FakePhoneOptions& options)
{
    stop();
    m_options = options;
    const quint32 ip = options.address.toIPv4Address();
    if (options.address.protocol() != QAbstractSocket::IPv4Protocol || (ip >> 24) != 127)
        return std::nullopt;
    if (!m_server.listen(options.address, options.httpPort))
        return std::nullopt;
    // Qt's default is 30 waiting connections; the higher limit lets a test open many at once.
    m_server.setMaxPendingConnections(1024);
    // Read back from the socket because a requested port of 0 lets the system choose one.
    m_ports.http = m_server.serverPort();
    if (options.udp) {
        // A failed UDP bind closes the HTTP server again, so a failed start leaves nothing
        // listening.
        if (!m_udp.bind(options.address, options.udpPort)) {
            m_server.close();
            return std::nullopt;
        }
        m_ports.udp = m_udp.localPort();
    }
    // Uploads go to the given folder, or to a temporary one when neither a folder nor the sink was
    // asked for. With the sink set, trackHeaderComplete() writes no files even if a folder is
    // given.
    if (!options.storeFolder.isEmpty()) {
        m_storeFolder = options.storeFolder;
        QDir().mkpath(m_storeFolder);
    } else if (!options.sink) {
        // QTemporaryDir deletes its folder when it is destroyed, so the files last only as long as
        // m_ownStore holds this object.
        m_ownStore = std::make_unique<QTemporaryDir>();
        m_storeFolder = m_ownStore->path();
    }
    return m_ports;
}

void FakePhone::stop()
{
    m_server.close();
    m_udp.close();
    // Works on a copy, because resetting a connection can lead to its closed signal, whose handler
    // removes it from m_connections while this loop runs.
    const QList<QPointer<PhoneConnection>> open = m_connections;
    for (const QPointer<PhoneConnection>& connection : open)
        if (connection)
            connection->reset();
    m_connections.clear();
}

// --- control -------------------------------------------------------------------------

bool FakePhone::approve(const QString& clientId)
{
    // Finds the client's pairing and lifts any refusal or revocation. Returns false for a client
    // that has not sent a trust request, since only trustRequest() creates pairings.
    for (FakePairing& pairing : m_pairings)
        if (pairing.clientId == clientId) {
            pairing.state = QStringLiteral("approved");
            pairing.withoutToken = false;
            pairing.revoked = false;
            // An existing token is kept, so approving twice does not lock out a client that
            // already stored it.
            if (pairing.token.isEmpty())
                pairing.token = newToken();
            return true;
        }
    return false;
}

// Approves the client, but trustStatus() then leaves the token out of its reply. The flag has to
// be set after approve(), which clears it.
bool FakePhone::approveWithoutToken(const QString& clientId)
{
    if (!approve(clientId))
        return false;
    for (FakePairing& pairing : m_pairings)
        if (pairing.clientId == clientId)
            pairing.withoutToken = true;
    return true;
}

// Changes only the state. A token may stay in the pairing, but authorise() accepts it only while
// the state is "approved".
bool FakePhone::refuse(const QString& clientId)
{
    for (FakePairing& pairing : m_pairings)
        if (pairing.clientId == clientId) {
            pairing.state = QStringLiteral("refused");
            return true;
        }
    return false;
}

// The state stays "approved" and only the flag is set. authorise() then rejects the token and
// trustStatus() reports "refused", until approve() or a new trust request clears the flag.
bool FakePhone::revoke(const QString& clientId)
{
    for (FakePairing& pairing : m_pairings)
        if (pairing.clientId == clientId) {
            pairing.revoked = true;
            return true;
        }
    return false;
}

// Adds a song as if it were already on the phone and returns its new id; an id set by the caller
// is overwritten. Songs with no sourceId or one that starts with "local:" count as the phone's
// own, so conflict checks and cleanup pass them over.
QString FakePhone::seedSong(FakeSong song)
{
    song.id = newSongId();
    if (song.sourceId.isEmpty() || song.sourceId.startsWith(QLatin1String("local:")))
        song.local = true;
    // Keeps the members in the same shape as those of an uploaded song, whose header also carries
    // sourceId.
    if (!song.sourceId.isEmpty())
        song.members.insert(QStringLiteral("sourceId"), song.sourceId);
    // m_pcPaths counts the PC songs per normalised path. removeSong() takes one off again, so each
    // place that adds a PC song has to add one here.
    if (!song.local)
        m_pcPaths[normalise(song.sourcePath())] += 1;
    m_songs.append(song);
    return song.id;
}

// Gives the playlist the next id, p1, p2 and so on, and the current time if none was set. The new
// entry is appended at the end, which uploadPlaylists() relies on.
QString FakePhone::seedPlaylist(FakePlaylist playlist)
{
    playlist.id = QStringLiteral("p%1").arg(++m_nextPlaylist);
    if (playlist.createdAtIso.isEmpty())
        playlist.createdAtIso = isoNow();
    m_playlists.append(playlist);
    return playlist.id;
}

// Raises playCount but not externalPlayCount. The gap between the two is what metadata() treats as
// plays the PC has not seen yet.
bool FakePhone::playOnPhone(const QString& sourceId, int plays)
{
    const int index = songIndexBySourceId(sourceId);
    if (index < 0)
        return false;
    m_songs[index].playCount += plays;
    return true;
}

// The number in from counts requests to this route starting at 1; smaller values are raised to 1.
// faultFor() compares it with the route's running count, so requests made before this call count
// too.
void FakePhone::inject(const QString& route, const FakeFault& fault, int from)
{
    m_faults.append({route, fault, std::max(1, from)});
}

// The list is moved aside and emptied before sending, so each held request is answered once.
// Holding stays switched on for later requests.
void FakePhone::releaseDiscoveryReplies()
{
    const auto held = m_heldReplies;
    m_heldReplies.clear();
    for (const auto& [address, port] : held)
        sendDiscoveryReplies(address, port);
}

// --- readers -------------------------------------------------------------------------

std::optional<FakeSong> FakePhone::song(const QString& sourceId) const
{
    const int index = songIndexBySourceId(sourceId);
    if (index < 0)
        return std::nullopt;
    return m_songs[index];
}

// Adds up the recorded sizes, not the files on disk, so seeded songs and songs received by the
// sink take up space as well.
qint64 FakePhone::storedBytes() const
{
    qint64 total = 0;
    for (const FakeSong& song : m_songs)
        total += song.sizeBytes;
    return total;
}

// Counts recorded requests, refused ones included. The result is 0 when recordRequests is off.
qint64 FakePhone::requestsTo(const QByteArray& path) const
{
    return std::count_if(m_requests.begin(), m_requests.end(), [&](const FakeRequest& r) { return r.path == path; });
}

// Without a capacity the phone counts as unlimited. Songs may exceed a capacity set later: with
// 100 allowed and 120 stored the result is 0, not -20.
qint64 FakePhone::freeBytes() const
{
    if (!m_capacity)
        return std::numeric_limits<qint64>::max();
    return std::max<qint64>(0, *m_capacity - storedBytes());
}

QString FakePhone::storedFilePath(const QString& sourceId) const
{
    const int index = songIndexBySourceId(sourceId);
    return index < 0 ? QString() : m_songs[index].filePath;
}

// An empty result can mean an unknown song, a song without a file, or a file that is empty or
// cannot be opened.
QByteArray FakePhone::storedFile(const QString& sourceId) const
{
    QFile file(storedFilePath(sourceId));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Takes the peak over open connections and closed ones; the closed ones left their peak in
// m_closedLargestBuffer before they were dropped from the list.
qint64 FakePhone::largestBuffer() const
{
    qint64 largest = m_closedLargestBuffer;
    for (const QPointer<PhoneConnection>& connection : m_connections)
        if (connection)
            largest = std::max(largest, connection->largestBuffer());
    return largest;
}

// --- transport -----------------------------------------------------------------------

void FakePhone::acceptConnections()
{
    // One newConnection signal can stand for several waiting sockets, so the queue is emptied each
    // time.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto* connection = new PhoneConnection(socket, this, this);
        m_connections.append(connection);
        m_openConnections += 1;
        m_maxConnections = std::max(m_maxConnections, m_openConnections);
        connect(connection, &PhoneConnection::closed, this, [this, connection] {
            m_openConnections -= 1;
            // The peak has to be saved before the connection leaves the list, as largestBuffer()
            // can no longer ask it afterwards.
            m_closedLargestBuffer = std::max(m_closedLargestBuffer, connection->largestBuffer());
            m_connections.removeAll(connection);
        });
    }
}

// Only notes the breach. The caller decides whether the request is also refused, so one request
// can leave several entries.
void FakePhone::violation(const QString& text)
{
    m_violations.append(text);
}

// Acts on uploads in flight now; headReceived() applies the same flag to those that start later.
void FakePhone::holdUploads(bool hold)
{
    m_holdUploads = hold;
    for (const auto& [connection, pending] : m_pending)
        if (pending->upload)
            connection->hold(hold);
}

// Call this once per request, since it advances the route's count even when no fault fits. With
// from = 3, a fault marked once hits the third request alone, and any other hits the third and all
// later ones. If several fit, the one injected first wins.
std::optional<FakeFault> FakePhone::faultFor(const QString& route)
{
    const int count = ++m_routeCounts[route];
    for (const Injected& injected : std::as_const(m_faults)) {
        if (injected.route != route)
            continue;
        if (injected.fault.once ? count == injected.from : count >= injected.from)
            return injected.fault;
    }
    return std::nullopt;
}

// Runs when a request's head is in and its body may still be on the way. The checks go from route
// to method, headers, credentials and size, and the first refusal ends them. The return value
// tells the connection whether to collect the body or to pass it on in pieces.
PhoneConnectionHandler::BodyMode FakePhone::headReceived(PhoneConnection* connection)
{
    const RequestHead& head = connection->head();
    const QString path = QString::fromUtf8(head.path);
    FakeRequest record;
    record.method = head.method;
    record.path = head.path;
    record.query = head.query;
    record.headers = head.headers;
    record.bodyBytes = head.contentLength;
    // Counts requests even when recordRequests is off and nothing is added to m_requests.
    m_requestCount += 1;
    auto pending = std::make_unique<Pending>();
    if (m_options.recordRequests) {
        m_requests.append(record);
        pending->requestIndex = m_requests.size() - 1;
    }
    pending->path = path;
    Pending& state = *pending;
    // The entry must be in the map before anything is answered, because send() looks up the fault
    // and the request index there. The reference stays valid after the move since the object
    // itself lives on the heap.
    m_pending[connection] = std::move(pending);

    // Faults that change the phone's state take effect before authorise() runs, so a revoked
    // pairing or changed PIN already hits this very request.
    state.fault = faultFor(path);
    if (state.fault) {
        switch (state.fault->kind) {
        case FakeFault::Kind::RevokePairings:
            for (FakePairing& pairing : m_pairings)
                if (pairing.state == QLatin1String("approved"))
                    pairing.revoked = true;
            break;
        case FakeFault::Kind::ChangePin:
            m_options.pin = QString::fromUtf8(state.fault->body);
            break;
        case FakeFault::Kind::FullStorage:
            // Sets the capacity to what is stored now, which leaves 0 bytes free. A song with any
            // payload then gets 507.
            m_capacity = storedBytes();
            break;
        // The remaining kinds act later, in the upload steps or in send().
        default:
            break;
        }
    }

    if (!routePaths.contains(path)) {
        // Set before answering, so that bodyChunk() and bodyComplete() ignore the body that may
        // still follow and no second reply is sent.
        state.decided = true;
        answerError(connection, 404, QStringLiteral("Unbekannte Route."));
        return BodyMode::Buffer;
    }
    const QByteArray wanted = isGetRoute(path) ? "GET" : "POST";
    if (head.method != wanted) {
        state.decided = true;
        answerError(connection, 405, QStringLiteral("Methode nicht erlaubt."));
        return BodyMode::Buffer;
    }
    // Runs before authorise(), so header mistakes are recorded even for a request that is then
    // refused.
    checkHeaders(head, path);
    int status = 0;
    const QString refusal = authorise(head, path, status);
    if (!refusal.isEmpty()) {
        state.decided = true;
        answerError(connection, status, refusal);
        return BodyMode::Buffer;
    }
    if (path == QLatin1String("/sync/cover")) {
        // A first bound from Content-Length alone, with the largest header allowed for. The exact
        // size of the picture is checked in cover() once the header length is known.
        if (head.contentLength > 4 + maxFrameHeader + maxCoverBytes) {
            violation(QStringLiteral("/sync/cover: cover larger than 12 MiB"));
            state.decided = true;
            answerError(connection, 413, QStringLiteral("Cover zu groß."));
        }
        return BodyMode::Buffer;
    }
    if (path == QLatin1String("/sync/track")) {
        // From here the request counts as an upload in flight, so a refused PIN or pairing does
        // not affect the peak. finishUploadCount() takes it off again when the reply starts or the
        // connection is lost.
        state.upload = true;
        m_uploadsInFlight += 1;
        m_maxUploads = std::max(m_maxUploads, m_uploadsInFlight);
        // A limit of 0 means no limit. Going over it is recorded, but the upload is still
        // accepted.
        if (m_uploadLimit > 0 && m_uploadsInFlight > m_uploadLimit)
            violation(QStringLiteral("/sync/track: %1 uploads in flight, limit %2")
                          .arg(m_uploadsInFlight)
                          .arg(m_uploadLimit));
        // At least 1 byte, since a rate of 0 or less would make no progress.
        if (state.fault && state.fault->kind == FakeFault::Kind::SlowRead)
            connection->throttle(std::max<qint64>(1, state.fault->bytes));
        // A new upload takes over the current hold setting, so holdUploads() also covers uploads
        // that begin after the call.
        connection->hold(m_holdUploads);
        // A body this short cannot even hold the 4 length bytes of the frame.
        if (head.contentLength < 4) {
            state.decided = true;
            answerError(connection, 400, QStringLiteral("Ungültiger Kopf."));
        }
        // Streaming hands the pieces to trackChunk() as they arrive, so a large song is not
        // collected in memory.
        return BodyMode::Stream;
    }
    if (head.contentLength > maxJsonBody) {
        state.decided = true;
        connection->replyAndClose(413, R"({"ok":false,"error":"Anfrage zu groß."})");
        // This reply does not go through send(), so its status has to be entered by hand and no
        // injected fault changes it.
        if (state.requestIndex >= 0)
            m_requests[state.requestIndex].status = 413;
        return BodyMode::Buffer;
    }
    return BodyMode::Buffer;
}

// Records header mistakes without refusing anything; authorise() decides on access separately.
// Empty and missing headers are told apart by count(), since header() alone is used here to test
// for an empty value.
void FakePhone::checkHeaders(const RequestHead& head, const QString& path)
{
    const bool hasPin = head.count("x-zorviks-pin") > 0;
    const bool hasToken = head.count("x-zorviks-trust-token") > 0;
    const bool hasClient = head.count("x-zorviks-client-id") > 0;
    // The health check proves who answers at an address; no credential belongs there.
    if (path == QLatin1String("/health")) {
        QStringList sent;
        for (const auto& [name, value] : head.headers)
            if (name.startsWith("x-zorviks-"))
                sent << QString::fromUtf8(name);
        if (!sent.isEmpty())
            violation(QStringLiteral("/health: header %1 sent").arg(sent.join(QStringLiteral(", "))));
        return;
    }
    if (hasToken != hasClient)
        violation(QStringLiteral("%1: trust token and client id not sent together").arg(path));
    if (hasToken && hasClient
        && (head.header("x-zorviks-trust-token").isEmpty() || head.header("x-zorviks-client-id").isEmpty()))
        violation(QStringLiteral("%1: empty trust header").arg(path));
    if (hasPin && head.header("x-zorviks-pin").isEmpty())
        violation(QStringLiteral("%1: empty PIN header").arg(path));
    // authorise() opens the remote routes by pairing alone, so a PIN sent there would be disclosed
    // for nothing.
    if (hasPin && path.startsWith(QLatin1String("/remote/")))
        violation(QStringLiteral("%1: PIN header sent").arg(path));
    // Repeated headers are reported because it would be unclear which of the values counts.
    for (const QByteArray& name : {QByteArray("x-zorviks-pin"), QByteArray("x-zorviks-trust-token"),
                                  QByteArray("x-zorviks-client-id"), QByteArray("content-length")})
        if (head.count(name) > 1)
            violation(QStringLiteral("%1: header %2 sent twice").arg(path, QString::fromUtf8(name)));
    if (head.method == "POST") {
        const QByteArray type = head.header("content-type");
        bool fits = false;
        // Frame routes take exactly this type without parameters. The remote command accepts JSON
        // with or without the charset, and the other POST routes insist on the charset form.
        if (isFrameRoute(path))
            fits = type == "application/octet-stream";
        else if (path == QLatin1String("/remote/command"))
            fits = type == jsonType || type == "application/json";
        else
            fits = type == jsonType;
        if (!fits)
            violation(QStringLiteral("%1: content-type \"%2\"").arg(path, QString::fromUtf8(type)));
    }
}

// Returns an empty text when the request may go on, and otherwise the error text with its code in
// status. Remote routes need a valid pairing, trust routes need the PIN, and the rest take either.
// On success status is left untouched.
QString FakePhone::authorise(const RequestHead& head, const QString& path, int& status) const
{
    if (path == QLatin1String("/health"))
        return {};
    const QString clientId = QString::fromUtf8(head.header("x-zorviks-client-id"));
    const QString token = QString::fromUtf8(head.header("x-zorviks-trust-token"));
    const bool pairSent = !clientId.isEmpty() && !token.isEmpty();
    bool pairValid = false;
    // A pairing counts only if it is approved, not revoked, has a token, and both id and token
    // match.
    if (pairSent)
        for (const FakePairing& pairing : m_pairings)
            if (pairing.clientId == clientId && pairing.state == QLatin1String("approved")
                && !pairing.revoked && !pairing.token.isEmpty() && pairing.token == token)
                pairValid = true;
    if (path.startsWith(QLatin1String("/remote/"))) {
        if (pairValid)
            return {};
        status = 401;
        return QStringLiteral("Nicht freigegeben.");
    }
    // An empty PIN header is treated as not sent, so it leads to 401 and not to the 403 of a wrong
    // PIN.
    const bool pinSent = head.count("x-zorviks-pin") > 0 && !head.header("x-zorviks-pin").isEmpty();
    const bool pinValid = pinSent && QString::fromUtf8(head.header("x-zorviks-pin")) == m_options.pin;
    const bool trustRoute = path.startsWith(QLatin1String("/sync/trust/"));
    // One valid credential is enough: a good pairing passes a sync route even beside a wrong PIN.
    // Trust routes ignore the pairing, as they are where a client obtains one.
    if (pinValid || (pairValid && !trustRoute))
        return {};
    // Wrong credentials give 403 and missing ones 401. The PIN is judged first, so a request with
    // both wrong is told about the PIN. A trust route with only a pairing ends in the 401 below.
    if (pinSent) {
        status = 403;
        return QStringLiteral("Falsche PIN.");
    }
    if (pairSent && !trustRoute) {
        status = 403;
        return QStringLiteral("Freigabe ungültig. Bitte neu koppeln.");
    }
    status = 401;
    return QStringLiteral("PIN oder Freigabe erforderlich.");
}

// Passes on the pieces of a streamed body. Once an answer was decided at the head, the rest of the
// body is ignored.
void FakePhone::bodyChunk(PhoneConnection* connection, const char* data, qint64 size)
{
    const auto found = m_pending.find(connection);
    if (found == m_pending.end() || found->second->decided)
        return;
    trackChunk(connection, *found->second, data, size);
}

// Runs when the whole body is in and leads the request to its reply. Uploads and covers have their
// own frame handling; everything else is read as JSON and given to route().
void FakePhone::bodyComplete(PhoneConnection* connection, const QByteArray& body)
{
    const auto found = m_pending.find(connection);
    if (found == m_pending.end())
        return;
    Pending& pending = *found->second;
    if (pending.decided)
        return;
    const QString& path = pending.path;
    if (path == QLatin1String("/sync/track")) {
        trackComplete(connection, pending);
        return;
    }
    if (path == QLatin1String("/sync/cover")) {
        cover(connection, body);
        return;
    }
    const bool get = isGetRoute(path);
    // Only JSON bodies are kept in the record; songs and covers are left out to save memory.
    if (!get && pending.requestIndex >= 0)
        m_requests[pending.requestIndex].body = body;
    QJsonObject object;
    // A POST must carry a JSON object, so an empty body fails to parse and gets 400. A GET that
    // has a body is recorded as a breach but still answered.
    if (!get || !body.isEmpty()) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (get) {
            violation(QStringLiteral("%1: GET with a body").arg(path));
        } else if (error.error != QJsonParseError::NoError || !document.isObject()) {
            violation(QStringLiteral("%1: body is not a JSON object").arg(path));
            answerError(connection, 400, QStringLiteral("Ungültiges JSON."));
            return;
        }
        object = document.object();
    }
    // QJsonObject does not keep the order of its keys. The strict checks on order therefore need
    // this second parse of the raw text.
    const RawJsonKeys raw = get ? RawJsonKeys() : RawJsonKeys::parse(body);
    route(connection, path, object, raw);
}

// Cleans up after a connection that ended. An unfinished upload counts as aborted and loses its
// part file, while a JSON request cut short is recorded as a breach: with Content-Length 500 and
// 420 bytes received, it is 80 bytes short.
void FakePhone::connectionLost(PhoneConnection* connection, bool midBody)
{
    const auto found = m_pending.find(connection);
    if (found == m_pending.end())
        return;
    Pending& pending = *found->second;
    if (midBody && pending.upload && !pending.finished) {
        m_abortedUploads += 1;
        if (pending.file) {
            pending.file->close();
            pending.file->remove();
        }
    } else if (midBody && !pending.decided && !isFrameRoute(pending.path)) {
        violation(QStringLiteral("%1: connection closed %2 bytes short of Content-Length")
                      .arg(pending.path)
                      .arg(connection->head().contentLength - connection->bodyReceived()));
    }
    // Does nothing if the reply already took the upload off the count. The entry must be erased
    // last, since pending refers into it.
    finishUploadCount(pending);
    m_pending.erase(found);
}

// Handles bytes that do not form a request. They are recorded as a request with status 400 and no
// path, and counted like any other. If they followed a complete body, the breach is charged to
// that request's route.
void FakePhone::garbage(PhoneConnection* connection, bool afterBody)
{
    FakeRequest record;
    record.status = 400;
    m_requestCount += 1;
    if (m_options.recordRequests)
        m_requests.append(record);
    const auto found = m_pending.find(connection);
    if (afterBody && found != m_pending.end())
        violation(QStringLiteral("%1: bytes after the declared Content-Length").arg(found->second->path));
}

// Sends the next piece of each reply that a Trickle fault left unfinished. With 10 bytes left,
// drip(4) called three times sends 4, 4 and 2, and the last call closes the connection.
void FakePhone::drip(qint64 bytes)
{
    QList<Trickling> still;
    for (Trickling& trickling : m_trickling) {
        // The guarded pointer is null once the connection is gone; its entry is dropped by not
        // copying it into the new list.
        if (!trickling.connection)
            continue;
        trickling.connection->sendRaw(trickling.rest.left(bytes));
        trickling.rest.remove(0, bytes);
        if (trickling.rest.isEmpty())
            trickling.connection->closeGracefully();
        else
            still.append(trickling);
    }
    m_trickling = still;
}

int FakePhone::tricklingReplies() const
{
    return int(std::count_if(m_trickling.begin(), m_trickling.end(), [](const Trickling& t) { return bool(t.connection); }));
}

void FakePhone::endStalls()
{
    for (const QPointer<PhoneConnection>& connection : std::as_const(m_connections)) {
        if (connection)
            connection->endStall();
    }
}

// Clearing the flag makes a second call harmless, which is needed because both send() and
// connectionLost() call this for the same upload.
void FakePhone::finishUploadCount(Pending& pending)
{
    if (pending.upload) {
        pending.upload = false;
        m_uploadsInFlight -= 1;
    }
}

void FakePhone::answerError(PhoneConnection* connection, int status, const QString& error)
{
    answer(connection, status, QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}});
}

void FakePhone::answer(PhoneConnection* connection, int status, const QJsonObject& body)
{
    send(connection, status, compact(body), jsonType);
}

// The common exit for replies and the place where faults on them take effect. The route has
// already done its work by now, so a song can be stored or a playlist changed although the client
// sees a failure.
void FakePhone::send(PhoneConnection* connection, int status, const QByteArray& body,
                     const QByteArray& contentType)
{
    const auto found = m_pending.find(connection);
    std::optional<FakeFault> fault;
    if (found != m_pending.end()) {
        Pending& pending = *found->second;
        fault = pending.fault;
        // An upload stops counting as in flight when its reply starts, so a client may begin the
        // next one as soon as it has the answer.
        finishUploadCount(pending);
    }
    // Called before the connection is touched in each case below, because closing it can lead to
    // connectionLost(), which erases the entry that found points to. A code of -1 stands for a
    // request that got no proper HTTP reply.
    auto record = [this, found, connection](int code) {
        if (found != m_pending.end() && found->second->requestIndex >= 0)
            m_requests[found->second->requestIndex].status = code;
        Q_UNUSED(connection);
        emit requestAnswered();
    };
    using Kind = FakeFault::Kind;
    if (fault) {
        switch (fault->kind) {
        case Kind::RawStatus:
            record(fault->status);
            connection->reply(fault->status, fault->body, fault->contentType);
            return;
        case Kind::NotHttp:
            record(-1);
            static const char notHttp[] = "\x16\x03\x01 kein HTTP \xff\xfe\r\n\r\n";
            connection->sendRawAndClose(QByteArray(notHttp, sizeof notHttp - 1));
            return;
        case Kind::CloseBeforeReply:
            record(-1);
            connection->closeGracefully();
            return;
        case Kind::DelayHead: {
            record(status);
            // The connection may be gone when the timer fires, so it is held by a guarded pointer
            // and the reply is captured by value.
            const QPointer<PhoneConnection> guard(connection);
            QTimer::singleShot(fault->ms, this, [guard, status, body, contentType] {
                if (guard)
                    guard->reply(status, body, contentType);
            });
            return;
        }
        case Kind::Stall:
            record(-1);
            // Without a time in the fault, the stall lasts 120,000 ms, which is two minutes.
            connection->stallThenClose(fault->ms > 0 ? fault->ms : 120000);
            return;
        // The head promises the full length but only the first bytes go out. For a body of 100
        // bytes and a fault of 30, Content-Length is 100, 30 bytes are sent now and 70 wait in
        // m_trickling for drip().
        case Kind::Trickle: {
            record(status);
            connection->sendRaw("HTTP/1.1 " + QByteArray::number(status) + " OK\r\nContent-Type: " + contentType
                                + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"
                                + body.left(fault->bytes));
            // Reads and answers nothing more; the drips finish the reply.
            connection->stallThenClose(120000);
            m_trickling.append({connection, body.mid(fault->bytes)});
            return;
        }
        // Promises more than it sends, so the client waits for a body that cannot become complete.
        // A body of 100 bytes is announced as 164 and 50 bytes of it are sent.
        case Kind::HeadThenStall:
            record(status);
            connection->sendRaw("HTTP/1.1 " + QByteArray::number(status) + " OK\r\nContent-Type: " + contentType
                                + "\r\nContent-Length: " + QByteArray::number(body.size() + 64) + "\r\n\r\n"
                                + body.left(body.size() / 2));
            connection->stallThenClose(fault->ms > 0 ? fault->ms : 120000);
            return;
        // Kinds that already acted at the head or during the upload get the ordinary reply.
        default:
            break;
        }
    }
    record(status);
    connection->reply(status, body, contentType);
}

// --- routes --------------------------------------------------------------------------

void FakePhone::route(PhoneConnection* connection, const QString& path, const QJsonObject& body,
                      const RawJsonKeys& raw)
{
    // Reached only for known paths with the right method, valid credentials and a parsed body, so
    // the branches need not check these again. The song and cover routes do not come here.
    const RequestHead& head = connection->head();
    if (path == QLatin1String("/health")) {
        answer(connection, 200, health());
    } else if (path == QLatin1String("/sync/status")) {
        answer(connection, 200, syncStatus());
    } else if (path == QLatin1String("/sync/disconnect")) {
        if (!body.isEmpty())
            violation(QStringLiteral("/sync/disconnect: body is not an empty object"));
        // The sign-off is counted even if the body was reported as wrong.
        m_signOffs += 1;
        answer(connection, 200, {{QStringLiteral("ok"), true}});
    } else if (path == QLatin1String("/sync/trust/request")) {
        const auto [status, reply] = trustRequest(body);
        answer(connection, status, reply);
    } else if (path == QLatin1String("/sync/trust/status")) {
        const auto [status, reply] = trustStatus(head.query);
        answer(connection, status, reply);
    } else if (path == QLatin1String("/sync/session/prepare")) {
        answer(connection, 200, prepare(body, raw));
    } else if (path == QLatin1String("/sync/session/finish")) {
        const auto [status, reply] = finishSession(body);
        answer(connection, status, reply);
    } else if (path == QLatin1String("/library/tracks")) {
        // This reply is already JSON text, so it goes to send() directly and not through answer().
        send(connection, 200, libraryTracks(), jsonType);
    } else if (path == QLatin1String("/sync/playcount-deltas")) {
        answer(connection, 200, playcountDeltas(body));
    } else if (path == QLatin1String("/sync/metadata")) {
        answer(connection, 200, metadata(body, raw));
    } else if (path == QLatin1String("/sync/playlists")) {
        answer(connection, 200, uploadPlaylists(body, raw));
    } else if (path == QLatin1String("/library/playlists")) {
        answer(connection, 200, libraryPlaylists());
    } else if (path == QLatin1String("/sync/cleanup/preview")) {
        answer(connection, 200, cleanupPreview(body));
    } else if (path == QLatin1String("/sync/cleanup/execute")) {
        answer(connection, 200, cleanupExecute(body));
    } else if (path == QLatin1String("/remote/status")) {
        answer(connection, 200, remoteState());
    } else if (path == QLatin1String("/remote/command")) {
        const auto [status, reply] = remoteCommand(body);
        answer(connection, status, reply);
    }
}

// The device id and the app name can each be switched off, which lets a test see how a client
// treats a phone that does not name itself.
QJsonObject FakePhone::health() const
{
    QJsonObject reply{{QStringLiteral("ok"), true}};
    if (m_options.healthDeviceId)
        reply.insert(QStringLiteral("deviceId"), m_options.deviceId);
    if (m_options.healthApp)
        reply.insert(QStringLiteral("app"), m_options.appName);
    return reply;
}

// Also serves as the reply to a finished session, where the client reads the new totals.
QJsonObject FakePhone::syncStatus() const
{
    return {{QStringLiteral("ok"), true},
            {QStringLiteral("tracks"), m_songs.size()},
            {QStringLiteral("playlists"), m_playlists.size()}};
}

// Keeps one pairing per client id. A client that is already approved and not revoked stays so and
// is told "approved" at once; in any other case it starts again as pending, without a token and
// with no polls counted.
std::pair<int, QJsonObject> FakePhone::trustRequest(const QJsonObject& body)
{
    const QJsonValue clientId = body.value(QStringLiteral("clientId"));
    if (!clientId.isString() || clientId.toString().isEmpty())
        violation(QStringLiteral("/sync/trust/request: clientId is not a non-empty text"));
    if (!body.value(QStringLiteral("clientName")).isString())
        violation(QStringLiteral("/sync/trust/request: clientName is not a text"));
    const QString id = clientId.toString();
    // Also catches an id that is not a text, because toString() gives an empty text for other
    // types.
    if (id.isEmpty())
        return {400, {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("clientId fehlt.")}}};
    FakePairing* pairing = nullptr;
    for (FakePairing& existing : m_pairings)
        if (existing.clientId == id)
            pairing = &existing;
    if (!pairing) {
        m_pairings.append(FakePairing{});
        // The pointer leads into m_pairings and stays good because nothing is added to the list
        // after this. approve() below changes the same entry, so the reply shows the new state.
        pairing = &m_pairings.last();
        pairing->clientId = id;
    }
    pairing->clientName = body.value(QStringLiteral("clientName")).toString();
    if (pairing->state != QLatin1String("approved") || pairing->revoked) {
        pairing->state = QStringLiteral("pending");
        pairing->revoked = false;
        pairing->token.clear();
        pairing->polls = 0;
    }
    // 0 approves at once, a positive number after that many status polls, and a negative one
    // leaves it to the test to call approve().
    if (m_options.autoApproveAfterPolls == 0 && pairing->state == QLatin1String("pending"))
        approve(id);
    return {200, {{QStringLiteral("ok"), true}, {QStringLiteral("state"), pairing->state}}};
}

// Answers a client's poll. With autoApproveAfterPolls at 3, the first two polls say "pending" and
// the third already says "approved" and carries the token, since the approval runs before the
// reply is built.
std::pair<int, QJsonObject> FakePhone::trustStatus(const QByteArray& query)
{
    const QUrlQuery parsed(QString::fromUtf8(query));
    if (!parsed.hasQueryItem(QStringLiteral("clientId")))
        violation(QStringLiteral("/sync/trust/status: no clientId in the query"));
    // Percent-encoded characters have to be decoded, or the id would not match the one sent as
    // JSON in the trust request.
    const QString id = parsed.queryItemValue(QStringLiteral("clientId"), QUrl::FullyDecoded);
    for (FakePairing& pairing : m_pairings) {
        if (pairing.clientId != id)
            continue;
        if (pairing.state == QLatin1String("pending")) {
            pairing.polls += 1;
            if (m_options.autoApproveAfterPolls > 0 && pairing.polls >= m_options.autoApproveAfterPolls)
                approve(id);
        }
        QJsonObject reply{{QStringLiteral("ok"), true}};
        // The client is told "refused", although the stored state is still "approved" with the
        // revoked flag set.
        if (pairing.state == QLatin1String("approved") && pairing.revoked) {
            reply.insert(QStringLiteral("state"), QStringLiteral("refused"));
        } else {
            reply.insert(QStringLiteral("state"), pairing.state);
            if (pairing.state == QLatin1String("approved") && !pairing.withoutToken)
                reply.insert(QStringLiteral("token"), pairing.token);
        }
        return {200, reply};
    }
    // An unknown client is not an HTTP error; it gets status 200 with the state "unknown".
    return {200, {{QStringLiteral("ok"), true}, {QStringLiteral("state"), QStringLiteral("unknown")}}};
}

// Compares the PC's song list with the phone's and plans what to send. No songs or playlists
// change here; the playlists are only checked for their form.
QJsonObject FakePhone::prepare(const QJsonObject& body, const RawJsonKeys& raw)
{
    const QJsonValue tracks = body.value(QStringLiteral("tracks"));
    const QJsonValue lists = body.value(QStringLiteral("playlists"));
    if (!tracks.isArray())
        violation(QStringLiteral("/sync/session/prepare: tracks is not a list"));
    if (!lists.isArray())
        violation(QStringLiteral("/sync/session/prepare: playlists is not a list"));
    const QJsonArray trackList = tracks.toArray();
    for (int i = 0; i < trackList.size(); ++i)
        checkSongObject(trackList[i], raw.member(QStringLiteral("tracks")).items().value(i),
                        QStringLiteral("/sync/session/prepare: tracks[%1]").arg(i), true);
    const QJsonArray playlistList = lists.toArray();
    for (int i = 0; i < playlistList.size(); ++i)
        checkPlaylistObject(playlistList[i], raw.member(QStringLiteral("playlists")).items().value(i),
                            QStringLiteral("/sync/session/prepare: playlists[%1]").arg(i));

    // A PC song of the same path under another id is a conflict: the file changed on the PC.
    QHash<QString, QString> pcPaths;
    for (const FakeSong& song : std::as_const(m_songs))
        if (!song.local)
            pcPaths.insert(normalise(song.sourcePath()), song.sourceId);
    QJsonArray plan;
    QJsonArray needed;
    QSet<QString> seen;
    int skips = 0;
    int conflicts = 0;
    // The sourceId is compared before the path. If the phone holds A at c:/music/x.mp3 and the PC
    // lists A, B with path C:\Music\X.mp3 and a new song C, the plan is skip, conflict, upload,
    // and neededSourceIds holds B and C.
    for (const QJsonValue& value : trackList) {
        const QJsonObject track = value.toObject();
        const QString sourceId = track.value(QStringLiteral("sourceId")).toString();
        // Entries without an id and repeated ones get no place in the plan, so the counts refer to
        // distinct songs.
        if (sourceId.isEmpty() || seen.contains(sourceId))
            continue;
        seen.insert(sourceId);
        QString action;
        if (songIndexBySourceId(sourceId) >= 0) {
            action = QStringLiteral("skip");
            skips += 1;
        } else if (pcPaths.contains(normalise(track.value(QStringLiteral("sourcePath")).toString()))) {
            action = QStringLiteral("conflict");
            conflicts += 1;
            needed.append(sourceId);
        } else {
            action = QStringLiteral("upload");
            needed.append(sourceId);
        }
        plan.append(QJsonObject{{QStringLiteral("sourceId"), sourceId}, {QStringLiteral("action"), action}});
    }
    // Ids run s1, s2 and so on from the length of the list, which works as long as sessions are
    // not removed from it.
    const QString session = QStringLiteral("s%1").arg(m_sessions.size() + 1);
    m_sessions.append(session);
    QJsonObject reply{{QStringLiteral("ok"), true},
                      {QStringLiteral("sessionId"), session},
                      {QStringLiteral("neededSourceIds"), needed},
                      {QStringLiteral("plan"), plan},
                      {QStringLiteral("skipCount"), skips},
                      {QStringLiteral("conflictCount"), conflicts},
                      {QStringLiteral("phoneTracks"), m_songs.size()},
                      {QStringLiteral("phonePlaylists"), m_playlists.size()}};
    // Left out while the phone has no capacity set; the client then learns nothing about free
    // space.
    if (m_capacity)
        reply.insert(QStringLiteral("freeStorageBytes"), freeBytes());
    return reply;
}

// Confirms a session that prepare() handed out. The session is not removed, so finishing it twice
// works. An id that is not a text becomes empty and ends in the 404.
std::pair<int, QJsonObject> FakePhone::finishSession(const QJsonObject& body)
{
    const QJsonValue id = body.value(QStringLiteral("sessionId"));
    if (!id.isString())
        violation(QStringLiteral("/sync/session/finish: sessionId is not a text"));
    if (!m_sessions.contains(id.toString()))
        return {404,
                {{QStringLiteral("ok"), false}, {QStringLiteral("error"), QStringLiteral("Unbekannte Sync-Sitzung.")}}};
    return {200, syncStatus()};
}

namespace {

// The library reply is written straight to bytes: a tree of 50,000 objects would make this
// double, not the client it serves, the slow side of a benchmark.
void appendJsonString(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text.toUtf8()) {
        // char may be signed. Without the cast, the bytes of a letter such as ü would be negative,
        // pass as smaller than 0x20 and be escaped as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\').append(c);
        } else if (byte < 0x20) {
            out.append("\\u00").append(hex[byte >> 4]).append(hex[byte & 15]);
        } else {
            out.append(c);
        }
    }
    out.append('"');
}

void appendJsonValue(QByteArray& out, const QJsonValue& value)
{
    if (value.isString()) {
        appendJsonString(out, value.toString());
    } else if (value.isDouble()) {
        const double number = value.toDouble();
        // toInteger() gives 0 for a number with a fraction, so 3.0 matches and is written as 3,
        // while 2.5 does not and takes the next branch. JSON has no form for infinity, which
        // becomes null.
        const qint64 whole = value.toInteger();
        if (static_cast<double>(whole) == number)
            out.append(QByteArray::number(whole));
        else if (std::isfinite(number))
            out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
        else
            out.append("null");
    } else if (value.isBool()) {
        out.append(value.toBool() ? "true" : "false");
    } else if (value.isArray() || value.isObject()) {
        // Lets Qt write nested values by wrapping them in a list of one and cutting off the outer
        // brackets: [[1,2]] becomes [1,2].
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        out.append(wrapped.mid(1, wrapped.size() - 2));
    } else {
        out.append("null");
    }
}

// Leaves out an absent value, as inserting one into a QJsonObject would.
void appendMember(QByteArray& out, const char* key, const QJsonValue& value)
{
    if (value.isUndefined())
        return;
    // Starts with a comma, so another member has to come before it; libraryTracks() writes id
    // first. The key is not escaped and must be plain text.
    out.append(",\"").append(key).append("\":");
    appendJsonValue(out, value);
}

} // namespace

// Lists all songs, the phone's own included. Titles and tags come from the members, while play
// counts and size come from the song's fields, which are the values that change on the phone.
QByteArray FakePhone::libraryTracks() const
{
    static const char* const texts[] = {"title", "artist", "album", "genre", "composer", "publisher", "year"};
    QByteArray out;
    // Reserves about 160 bytes per song to avoid repeated copying while the text grows; a longer
    // reply still works.
    out.reserve(qsizetype(m_songs.size()) * 160 + 64);
    out.append("{\"ok\":true,\"tracks\":[");
    bool first = true;
    for (const FakeSong& song : m_songs) {
        out.append(first ? "{\"id\":" : ",{\"id\":");
        first = false;
        appendJsonString(out, song.id);
        // Left out for a song without one, so the client does not see an empty id.
        if (!song.sourceId.isEmpty())
            appendMember(out, "sourceId", song.sourceId);
        for (const char* key : texts)
            appendMember(out, key, song.members.value(QLatin1StringView(key)));
        appendMember(out, "bpm", song.members.value(QStringLiteral("bpm")));
        // A phone entry without a rating says nothing about it.
        const QJsonValue rating = song.members.value(QStringLiteral("rating"));
        // An absent rating stays absent, but one that is present and not a number, such as null,
        // is sent as 0.
        appendMember(out, "rating", rating.isUndefined() ? rating : QJsonValue(rating.toInt()));
        appendMember(out, "playCount", song.playCount);
        appendMember(out, "externalPlayCount", song.externalPlayCount);
        appendMember(out, "sizeBytes", song.sizeBytes);
        out.append('}');
    }
    out.append("]}");
    return out;
}

// Adds plays made on the PC to the phone's counts. The deltas are relative, so sending the same
// list twice adds them twice. externalPlayCount stays as it was.
QJsonObject FakePhone::playcountDeltas(const QJsonObject& body)
{
    const QJsonValue tracks = body.value(QStringLiteral("tracks"));
    if (!tracks.isArray())
        violation(QStringLiteral("/sync/playcount-deltas: tracks is not a list"));
    int applied = 0;
    const QJsonArray list = tracks.toArray();
    for (int i = 0; i < list.size(); ++i) {
        const QJsonObject entry = list[i].toObject();
        const QJsonValue sourceId = entry.value(QStringLiteral("sourceId"));
        const QJsonValue delta = entry.value(QStringLiteral("delta"));
        if (!list[i].isObject() || !sourceId.isString())
            violation(QStringLiteral("/sync/playcount-deltas: tracks[%1].sourceId is not a text").arg(i));
        if (!isInteger(delta) || delta.toDouble() <= 0)
            violation(QStringLiteral("/sync/playcount-deltas: tracks[%1].delta is not a positive integer").arg(i));
        const int index = songIndexBySourceId(sourceId.toString());
        // Unknown songs and deltas that are not whole numbers are passed over, so applied can be
        // smaller than the number of entries sent.
        if (index >= 0 && isInteger(delta)) {
            m_songs[index].playCount += integer(delta);
            applied += 1;
        }
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("applied"), applied}};
}

// Takes over tags and play counts for songs the phone already has; unknown ones are ignored. The
// two extra keys are allowed here in addition to the usual song keys.
QJsonObject FakePhone::metadata(const QJsonObject& body, const RawJsonKeys& raw)
{
    const QJsonValue tracks = body.value(QStringLiteral("tracks"));
    if (!tracks.isArray())
        violation(QStringLiteral("/sync/metadata: tracks is not a list"));
    const QJsonArray list = tracks.toArray();
    int updated = 0;
    for (int i = 0; i < list.size(); ++i) {
        checkSongObject(list[i], raw.member(QStringLiteral("tracks")).items().value(i),
                        QStringLiteral("/sync/metadata: tracks[%1]").arg(i), false,
                        {QStringLiteral("resetSlavePlayCount"), QStringLiteral("acknowledgedSlavePlayCount")});
        const QJsonObject item = list[i].toObject();
        const int index = songIndexBySourceId(item.value(QStringLiteral("sourceId")).toString());
        if (index < 0)
            continue;
        FakeSong& song = m_songs[index];
        // A full copy from before the change, compared at the end to tell whether anything really
        // changed.
        const FakeSong before = song;
        const qint64 external = integer(item.value(QStringLiteral("externalPlayCount")));
        // If the phone is the master, its tags and play count stay as they are and only the PC's
        // count is noted below.
        if (item.value(QStringLiteral("playCountMaster")).toString() != QLatin1String("phone")) {
            // Only the members in metadataKeys are taken over. A new sizeBytes lands in the
            // members, while the size used for storage stays that of the received file.
            for (const QString& key : metadataKeys)
                if (item.contains(key))
                    song.members.insert(key, item.value(key));
            if (item.value(QStringLiteral("resetSlavePlayCount")).toBool()) {
                song.playCount = external;
            } else {
                const QJsonValue ack = item.value(QStringLiteral("acknowledgedSlavePlayCount"));
                // If the PC does not say how many phone plays it has seen, its last known count is
                // used.
                const qint64 seen = ack.isDouble() ? integer(ack) : song.externalPlayCount;
                // Keeps plays the PC has not seen. With 12 plays on the phone, 10 known to the PC
                // and a new PC count of 15, the result is 15 + 2 = 17. If the PC acknowledged 12,
                // it is 15. The lower bound of 0 keeps a too high acknowledgement from reducing
                // the PC's count.
                song.playCount = external + std::max<qint64>(0, song.playCount - seen);
            }
        }
        // Must come after the calculation above, which still needs the previous value as its base.
        song.externalPlayCount = external;
        // Sending the same data again without an acknowledgement leaves all three values alone, so
        // it is not counted as an update.
        if (song.members != before.members || song.playCount != before.playCount
            || song.externalPlayCount != before.externalPlayCount)
            updated += 1;
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("updated"), updated}};
}

// Creates or replaces playlists, found by their path on the PC. Each list gets an entry in
// details, whether it was stored or not.
QJsonObject FakePhone::uploadPlaylists(const QJsonObject& body, const RawJsonKeys& raw)
{
    const QJsonValue lists = body.value(QStringLiteral("playlists"));
    if (!lists.isArray())
        violation(QStringLiteral("/sync/playlists: playlists is not a list"));
    const QJsonArray list = lists.toArray();
    QJsonArray details;
    int made = 0;
    for (int i = 0; i < list.size(); ++i) {
        checkPlaylistObject(list[i], raw.member(QStringLiteral("playlists")).items().value(i),
                            QStringLiteral("/sync/playlists: playlists[%1]").arg(i));
        const QJsonObject entry = list[i].toObject();
        const QString name = entry.value(QStringLiteral("name")).toString();
        const QString sourcePath = entry.value(QStringLiteral("sourcePath")).toString();
        const QJsonArray ids = entry.value(QStringLiteral("sourceIds")).toArray();
        QStringList songIds;
        // Translates the PC's ids into the phone's own and keeps their order. Unknown songs drop
        // out: with 5 ids of which 3 are on the phone, expected is 5 and resolved is 3.
        for (const QJsonValue& id : ids) {
            const int index = songIndexBySourceId(id.toString());
            if (index >= 0)
                songIds.append(m_songs[index].id);
        }
        // A list of which no song is known is not stored. A playlist already on the phone under
        // that path keeps its songs, even if the new list is empty.
        const bool skipped = songIds.isEmpty();
        details.append(QJsonObject{{QStringLiteral("name"), name},
                                   {QStringLiteral("expected"), ids.size()},
                                   {QStringLiteral("resolved"), songIds.size()},
                                   {QStringLiteral("skipped"), skipped}});
        if (skipped)
            continue;
        made += 1;
        FakePlaylist* target = nullptr;
        // Matching by path and not by name means that a renamed playlist keeps its id and creation
        // time.
        for (FakePlaylist& playlist : m_playlists)
            if (normalise(playlist.sourcePath) == normalise(sourcePath))
                target = &playlist;
        if (!target) {
            FakePlaylist playlist;
            playlist.sourcePath = sourcePath;
            // seedPlaylist() sets id and time and appends, so the last entry is the new one. The
            // pointer must be taken after the append, which may move the list's contents.
            seedPlaylist(playlist);
            target = &m_playlists.last();
        }
        target->name = name;
        target->songIds = songIds;
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("playlists"), made}, {QStringLiteral("details"), details}};
}

QJsonObject FakePhone::libraryPlaylists() const
{
    QJsonArray lists;
    for (const FakePlaylist& playlist : m_playlists) {
        QJsonArray tracks;
        for (const QString& id : playlist.songIds) {
            // Playlists hold the phone's ids, so the PC's id is looked up for each reply. A song
            // without one shows up as an empty text, which keeps its place in the list.
            const int index = songIndexById(id);
            tracks.append(QJsonObject{{QStringLiteral("sourceId"), index < 0 ? QString() : m_songs[index].sourceId}});
        }
        lists.append(QJsonObject{{QStringLiteral("id"), playlist.id},
                                 {QStringLiteral("name"), playlist.name},
                                 {QStringLiteral("isSmart"), playlist.isSmart},
                                 {QStringLiteral("createdAtIso"), playlist.createdAtIso},
                                 {QStringLiteral("tracks"), tracks}});
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("playlists"), lists}};
}

// The phone's own songs are exempt whatever the PC sends. Both preview and deletion use this test,
// so they agree on what may go.
bool FakePhone::isCleanupCandidate(const FakeSong& song, const QSet<QString>& keep) const
{
    return !song.local && !keep.contains(song.sourceId);
}

// Shows what a cleanup would remove and deletes nothing. With an empty keep list, every song that
// came from the PC is offered.
QJsonObject FakePhone::cleanupPreview(const QJsonObject& body)
{
    checkTextList(body.value(QStringLiteral("keepSourceIds")), QStringLiteral("/sync/cleanup/preview: keepSourceIds"));
    QSet<QString> keep;
    for (const QJsonValue& id : body.value(QStringLiteral("keepSourceIds")).toArray())
        keep.insert(id.toString());
    QJsonArray tracks;
    qint64 bytes = 0;
    for (const FakeSong& song : std::as_const(m_songs)) {
        if (!isCleanupCandidate(song, keep))
            continue;
        // Beyond the members the PC needs, as a phone may add: where the song came from.
        tracks.append(QJsonObject{{QStringLiteral("id"), song.id},
                                  {QStringLiteral("sourceId"), song.sourceId},
                                  {QStringLiteral("sourcePath"), song.sourcePath()},
                                  {QStringLiteral("title"), song.members.value(QStringLiteral("title"))},
                                  {QStringLiteral("artist"), song.members.value(QStringLiteral("artist"))},
                                  {QStringLiteral("sizeBytes"), song.sizeBytes}});
        bytes += song.sizeBytes;
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("tracks"), tracks}, {QStringLiteral("bytes"), bytes}};
}

// Deletes the songs named in trackIds, but tests each one again against the keep list and the
// local flag. An id that no longer exists or must be kept is passed over without an error.
QJsonObject FakePhone::cleanupExecute(const QJsonObject& body)
{
    checkTextList(body.value(QStringLiteral("keepSourceIds")), QStringLiteral("/sync/cleanup/execute: keepSourceIds"));
    checkTextList(body.value(QStringLiteral("trackIds")), QStringLiteral("/sync/cleanup/execute: trackIds"));
    QSet<QString> keep;
    for (const QJsonValue& id : body.value(QStringLiteral("keepSourceIds")).toArray())
        keep.insert(id.toString());
    int count = 0;
    qint64 bytes = 0;
    for (const QJsonValue& id : body.value(QStringLiteral("trackIds")).toArray()) {
        // Looked up anew for each id because removeSong() shifts the positions. An id listed twice
        // is not found the second time and so counts once.
        const int index = songIndexById(id.toString());
        if (index < 0 || !isCleanupCandidate(m_songs[index], keep))
            continue;
        count += 1;
        // The size has to be read before the song is removed.
        bytes += m_songs[index].sizeBytes;
        removeSong(index);
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("deletedCount"), count}, {QStringLiteral("deletedBytes"), bytes}};
}

// Also the reply to each successful command, so the client sees the result at once. The member
// current is missing when no title is loaded.
QJsonObject FakePhone::remoteState() const
{
    QJsonObject reply{{QStringLiteral("ok"), true}, {QStringLiteral("isPlaying"), m_player.isPlaying}};
    if (m_player.current)
        reply.insert(QStringLiteral("current"),
                     QJsonObject{{QStringLiteral("title"), m_player.current->title},
                                 {QStringLiteral("artist"), m_player.current->artist}});
    reply.insert(QStringLiteral("volume"), m_player.volume);
    QJsonArray queue;
    for (const FakeQueueEntry& entry : m_player.queue)
        queue.append(QJsonObject{{QStringLiteral("title"), entry.title}, {QStringLiteral("artist"), entry.artist}});
    reply.insert(QStringLiteral("queue"), queue);
    return reply;
}

// Carries out one player command and returns the new state, or 400 with a text for an unknown
// command or a value out of range. A failed command leaves the player unchanged.
std::pair<int, QJsonObject> FakePhone::remoteCommand(const QJsonObject& body)
{
    const auto failure = [](const QString& text) {
        return std::pair<int, QJsonObject>{400, {{QStringLiteral("ok"), false}, {QStringLiteral("error"), text}}};
    };
    const QJsonValue actionValue = body.value(QStringLiteral("action"));
    if (!actionValue.isString())
        violation(QStringLiteral("/remote/command: action is not a text"));
    const QString action = actionValue.toString();
    FakePlayer& p = m_player;
    // The index must lie inside the queue. The entry is copied into current, so the title stays
    // known after it is taken out of the queue.
    const auto moveTo = [&p](int index) {
        p.position = index;
        p.current = p.queue[index];
        p.isPlaying = true;
    };
    if (action == QLatin1String("play")) {
        // Resumes the current title if there is one and otherwise starts the queue from its first
        // entry. With neither, the player stays stopped.
        p.isPlaying = p.current.has_value() || !p.queue.isEmpty();
        if (!p.current && !p.queue.isEmpty())
            moveTo(0);
    } else if (action == QLatin1String("pause")) {
        p.isPlaying = false;
    } else if (action == QLatin1String("next") || action == QLatin1String("previous")) {
        if (!p.queue.isEmpty()) {
            const int step = action == QLatin1String("next") ? 1 : -1;
            // Stops at the ends and does not wrap round: in a queue of 3, next at position 2 stays
            // at 2. From position -1, where the title is outside the queue, both commands go to
            // entry 0.
            moveTo(std::clamp(p.position + step, 0, static_cast<int>(p.queue.size()) - 1));
        }
    } else if (action == QLatin1String("setVolume")) {
        const QJsonValue volume = body.value(QStringLiteral("volume"));
        if (!volume.isDouble())
            violation(QStringLiteral("/remote/command: volume is not a number"));
        // Both limits are allowed; 0 is silent and 1 is full volume.
        if (!volume.isDouble() || volume.toDouble() < 0 || volume.toDouble() > 1)
            return failure(QStringLiteral("Ungültige Lautstärke."));
        p.volume = volume.toDouble();
    } else if (action == QLatin1String("queuePlay") || action == QLatin1String("queueRemove")) {
        const QJsonValue index = body.value(QStringLiteral("index"));
        if (!isInteger(index))
            violation(QStringLiteral("/remote/command: index is not an integer"));
        // Anything that is not a whole number becomes -1 and fails the range test, which is done
        // in 64 bits before the value is narrowed to int.
        const qint64 i = isInteger(index) ? integer(index) : -1;
        if (i < 0 || i >= p.queue.size())
            return failure(QStringLiteral("Ungültiger Index."));
        if (action == QLatin1String("queuePlay")) {
            moveTo(static_cast<int>(i));
        } else {
            p.queue.removeAt(static_cast<int>(i));
            // Removing an earlier entry moves the current one down: at position 3, removing entry
            // 1 makes it 2. Later entries do not matter.
            if (i < p.position)
                p.position -= 1;
            else if (i == p.position)
                p.position = -1; // the current title plays on outside the queue
        }
    } else if (action == QLatin1String("queueClear")) {
        // Only the queue is emptied; the current title and the playing state remain.
        p.queue.clear();
        p.position = -1;
    } else {
        return failure(QStringLiteral("Unbekannter Befehl."));
    }
    return {200, remoteState()};
}

// --- uploads -------------------------------------------------------------------------

void FakePhone::trackChunk(PhoneConnection* connection, Pending& pending, const char* data, qint64 size)
{
    using Phase = Pending::Phase;
    // A chunk can end anywhere, even inside the 4 length bytes, and can hold several parts of the
    // frame. Each turn uses up what the current phase needs, and the loop goes on with the rest.
    while (size > 0) {
        switch (pending.phase) {
        case Phase::Length: {
            // Takes no more than is missing from the 4 bytes. If 3 arrive first, the next chunk
            // gives 1 and the remainder goes to the header.
            const qint64 take = std::min<qint64>(size, 4 - pending.buffer.size());
            pending.buffer.append(data, take);
            data += take;
            size -= take;
            if (pending.buffer.size() < 4)
                break;
            // Big-endian, so the bytes 00 00 01 2C give 300. They are read as unsigned because a
            // signed char of 0x80 or more would spoil the sum with its sign.
            const auto* bytes = reinterpret_cast<const uchar*>(pending.buffer.constData());
            pending.headerLength = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16)
                | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
            pending.buffer.clear();
            const qint64 total = connection->head().contentLength;
            // Tested before memory is reserved, so a huge length cannot trigger a huge allocation.
            // The sum is done in 64 bits because it could wrap round in 32.
            if (pending.headerLength == 0 || pending.headerLength > maxFrameHeader
                || 4 + qint64(pending.headerLength) > total) {
                violation(QStringLiteral("/sync/track: header length %1 in a body of %2 bytes")
                              .arg(pending.headerLength)
                              .arg(total));
                // The upload is not refused at once: the rest of the body is still taken in and
                // thrown away, and trackComplete() then sends this error.
                pending.phase = Phase::Drop;
                pending.dropStatus = 400;
                pending.dropError = QStringLiteral("Ungültiger Kopf.");
                break;
            }
            pending.buffer.reserve(pending.headerLength);
            pending.phase = Phase::Header;
            break;
        }
        case Phase::Header: {
            const qint64 take = std::min<qint64>(size, pending.headerLength - pending.buffer.size());
            pending.buffer.append(data, take);
            data += take;
            size -= take;
            // The header is complete, and the call moves the phase on to Payload or Drop. Bytes
            // left in this chunk are handled in the next turn.
            if (pending.buffer.size() == qint64(pending.headerLength))
                trackHeaderComplete(connection, pending);
            break;
        }
        case Phase::Payload: {
            // The number of payload bytes after which the connection is cut, or -1 for no cut.
            const qint64 fault = pending.fault && (pending.fault->kind == FakeFault::Kind::CloseAfterBytes
                                                   || pending.fault->kind == FakeFault::Kind::ResetAfterBytes)
                ? pending.fault->bytes
                : -1;
            qint64 take = size;
            // Stops exactly at the fault's limit: with a limit of 1000, 900 bytes received and a
            // chunk of 500, only 100 are taken before the cut.
            if (fault >= 0)
                take = std::min(take, std::max<qint64>(0, fault - pending.payloadReceived));
            if (take > 0) {
                if (pending.file)
                    pending.file->write(data, take);
                if (pending.hash)
                    pending.hash->addData(QByteArrayView(data, take));
                pending.payloadReceived += take;
                // A total over all uploads that includes the payload of aborted ones, but not
                // headers or dropped bodies.
                m_uploadedBytes += take;
                data += take;
                size -= take;
            }
            // A limit of 0 cuts at the first payload chunk without storing anything. Closing can
            // erase the pending entry, so nothing may use it after this block.
            if (fault >= 0 && pending.payloadReceived >= fault) {
                if (pending.fault->kind == FakeFault::Kind::ResetAfterBytes)
                    connection->reset();
                else
                    connection->closeGracefully();
                return; // connectionLost removes the part file
            }
            break;
        }
        case Phase::Drop:
            return;
        }
    }
}

// Judges a complete upload header and chooses what happens to the payload: it is stored, or
// dropped with the answer kept for the end of the body.
void FakePhone::trackHeaderComplete(PhoneConnection* connection, Pending& pending)
{
    using Phase = Pending::Phase;
    const QByteArray text = pending.buffer;
    pending.buffer.clear();
    // Example: a Content-Length of 5304 with a header of 300 bytes leaves 5000 bytes of payload.
    pending.payloadSize = connection->head().contentLength - 4 - pending.headerLength;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    const QJsonObject header = document.object();
    bool complete = error.error == QJsonParseError::NoError && document.isObject();
    // A missing key or sourceId makes the upload unusable and leads to 400. Wrong order, types or
    // ranges are merely recorded by checkSongObject() below.
    for (const QString& key : songKeys)
        complete = complete && header.contains(key);
    if (!complete || !header.value(QStringLiteral("sourceId")).isString()
        || header.value(QStringLiteral("sourceId")).toString().isEmpty()) {
        violation(QStringLiteral("/sync/track: header is not a song object"));
        pending.phase = Phase::Drop;
        pending.dropStatus = 400;
        pending.dropError = QStringLiteral("Ungültiger Kopf.");
        return;
    }
    checkSongObject(header, RawJsonKeys::parse(text), QStringLiteral("/sync/track: header"), false);
    // A wrong size is recorded but not refused; the stored song gets the number of bytes that
    // really arrived.
    if (header.value(QStringLiteral("sizeBytes")).toDouble() != double(pending.payloadSize))
        violation(QStringLiteral("/sync/track: sizeBytes %1, payload %2 bytes")
                      .arg(integer(header.value(QStringLiteral("sizeBytes"))))
                      .arg(pending.payloadSize));
    pending.header = header;
    const QString sourceId = header.value(QStringLiteral("sourceId")).toString();
    // Tested before the free space, so a song the phone already has is reported as skipped even
    // when the storage is full.
    if (songIndexBySourceId(sourceId) >= 0
        || (pending.fault && pending.fault->kind == FakeFault::Kind::Skipped)) {
        pending.phase = Phase::Drop;
        pending.dropSkipped = true;
        return;
    }
    // A song that fills the free space exactly is still accepted. Songs of other uploads in
    // progress are not counted until they are stored.
    if (pending.payloadSize > freeBytes()) {
        pending.phase = Phase::Drop;
        pending.dropStatus = 507;
        pending.dropError = QStringLiteral("Nicht genug Speicher auf dem Handy.");
        return;
    }
    if (!m_storeFolder.isEmpty() && !m_options.sink) {
        // The running number keeps parallel uploads apart. The name is temporary until
        // trackComplete() renames the file.
        pending.file = std::make_unique<QFile>(
            QDir(m_storeFolder).filePath(QStringLiteral(".upload-%1.part").arg(++m_nextUpload)));
        if (!pending.file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            pending.phase = Phase::Drop;
            pending.dropStatus = 500;
            pending.dropError = QStringLiteral("Speichern fehlgeschlagen.");
            // Drops the file object so that connectionLost() and trackComplete() do not treat it
            // as a part file.
            pending.file.reset();
            return;
        }
    } else if (m_options.sinkHash) {
        pending.hash = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    }
    pending.phase = Phase::Payload;
    if (pending.payloadSize == 0)
        return;
}

// Runs once the last body byte is in, sends the reply and, if all went well, turns the part file
// and header into a song.
void FakePhone::trackComplete(PhoneConnection* connection, Pending& pending)
{
    using Phase = Pending::Phase;
    // Evaluated when called, so the reply after a successful upload already includes the new song.
    const auto count = [this] { return QJsonValue(static_cast<qint64>(m_songs.size())); };
    if (pending.phase == Phase::Length || pending.phase == Phase::Header) {
        violation(QStringLiteral("/sync/track: body ends inside the frame header"));
        answerError(connection, 400, QStringLiteral("Ungültiger Kopf."));
        return;
    }
    // Refusals wait until here so that the client can finish sending its body before it reads the
    // answer.
    if (pending.phase == Phase::Drop) {
        if (pending.dropSkipped) {
            answer(connection, 200,
                   {{QStringLiteral("ok"), true}, {QStringLiteral("skipped"), true},
                    {QStringLiteral("libraryTrackCount"), count()}});
        } else {
            answerError(connection, pending.dropStatus, pending.dropError);
        }
        return;
    }
    // This fault sends status 200 with ok set to false, so a client that looks at the status alone
    // would take the upload for a success.
    const bool refused = pending.fault && pending.fault->kind == FakeFault::Kind::OkFalse;
    if (refused) {
        if (pending.file)
            pending.file->remove();
        answerError(connection, 200, QStringLiteral("Upload abgelehnt."));
        return;
    }
    FakeSong song;
    song.id = newSongId();
    song.sourceId = pending.header.value(QStringLiteral("sourceId")).toString();
    song.members = pending.header;
    // These two are not song metadata. The count lives in its own field, and the master is a
    // matter of each sync.
    song.members.remove(QStringLiteral("externalPlayCount"));
    song.members.remove(QStringLiteral("playCountMaster"));
    // Both counts start equal, so metadata() finds no phone plays the PC has not seen.
    song.playCount = song.externalPlayCount = integer(pending.header.value(QStringLiteral("externalPlayCount")));
    song.sizeBytes = pending.payloadReceived;
    if (pending.hash)
        song.sha256 = pending.hash->result();
    if (pending.file) {
        // Closing writes out buffered data before the file gets its final name.
        pending.file->close();
        // The last extension of the original name is kept: "My.Song.mp3" is stored as the new id
        // plus ".mp3". Names without one give a file without an extension.
        const QString suffix = QFileInfo(pending.header.value(QStringLiteral("fileName")).toString()).suffix();
        const QString finalPath =
            QDir(m_storeFolder).filePath(song.id + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
        // QFile::rename() does not overwrite, so a file left under this name has to go first.
        QFile::remove(finalPath);
        pending.file->rename(finalPath);
        song.filePath = finalPath;
        pending.file.reset();
    }
    // A conflicting PC song of the same path gives way to the new file.
    const QString path = normalise(song.sourcePath());
    // Goes backwards because removeSong() shifts later entries down. The count in m_pcPaths avoids
    // a search through all songs for a new path and ends the loop when the last match is gone. The
    // new song is not in the list yet, so it cannot match itself.
    for (int i = m_songs.size() - 1; i >= 0 && m_pcPaths.value(path) > 0; --i)
        if (!m_songs[i].local && normalise(m_songs[i].sourcePath()) == path) {
            // Playlists are switched to the new id before the old song goes, because removeSong()
            // would otherwise take the song out of them.
            for (FakePlaylist& playlist : m_playlists)
                for (QString& id : playlist.songIds)
                    if (id == m_songs[i].id)
                        id = song.id;
            removeSong(i);
        }
    // Set before the reply, so a connection lost from now on does not count as an aborted upload.
    pending.finished = true;
    m_pcPaths[path] += 1;
    m_songs.append(song);
    QJsonObject reply{{QStringLiteral("ok"), true}, {QStringLiteral("libraryTrackCount"), count()}};
    // The fault leaves the member out and does not set it to false, although the song is stored as
    // usual.
    if (!(pending.fault && pending.fault->kind == FakeFault::Kind::NoVerified))
        reply.insert(QStringLiteral("verified"), true);
    answer(connection, 200, reply);
}

// Reads the same kind of frame as an upload, but from a body that is already complete. A second
// cover for a song replaces the first.
void FakePhone::cover(PhoneConnection* connection, const QByteArray& body)
{
    const auto invalid = [this, connection] {
        violation(QStringLiteral("/sync/cover: frame header is not valid"));
        answerError(connection, 400, QStringLiteral("Ungültiger Kopf."));
    };
    if (body.size() < 4)
        return invalid();
    const auto* bytes = reinterpret_cast<const uchar*>(body.constData());
    const quint32 length = (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
        | quint32(bytes[3]);
    // The header must not be empty, too large or longer than the body. The sum is done in 64 bits
    // so that a length near the 32 bit limit does not wrap round.
    if (length == 0 || length > maxFrameHeader || 4 + qint64(length) > body.size())
        return invalid();
    const QJsonDocument document = QJsonDocument::fromJson(body.mid(4, length));
    const QJsonObject header = document.object();
    for (const char* key : {"sourceId", "sourcePath", "fileName"})
        if (!header.value(QLatin1String(key)).isString())
            violation(QStringLiteral("/sync/cover: header member %1 is not a text").arg(QLatin1String(key)));
    if (!document.isObject())
        return invalid();
    const QByteArray payload = body.mid(4 + length);
    if (payload.size() > maxCoverBytes) {
        violation(QStringLiteral("/sync/cover: cover larger than 12 MiB"));
        answerError(connection, 413, QStringLiteral("Cover zu groß."));
        return;
    }
    // Recorded as a breach only; it does not stop the cover from being handled.
    if (payload.isEmpty())
        violation(QStringLiteral("/sync/cover: empty cover"));
    const int index = songIndexBySourceId(header.value(QStringLiteral("sourceId")).toString());
    // A cover for a song the phone lacks is no error: the reply is ok with "ignored", and nothing
    // is stored.
    if (index < 0) {
        answer(connection, 200, {{QStringLiteral("ok"), true}, {QStringLiteral("ignored"), true}});
        return;
    }
    m_songs[index].cover = payload;
    m_songs[index].coverFileName = header.value(QStringLiteral("fileName")).toString();
    answer(connection, 200, {{QStringLiteral("ok"), true}, {QStringLiteral("stored"), true}});
}

// --- strict checks -------------------------------------------------------------------

void FakePhone::checkSongObject(const QJsonValue& value, const RawJsonKeys& raw, const QString& where,
                                bool pcMaster, const QStringList& extraKeys)
{
    // Checks one song object in full and records each problem with its place in the request. It
    // returns nothing, so callers go on with the data whatever was found. Without an object there
    // are no members to test.
    if (!value.isObject()) {
        violation(where + QStringLiteral(": not an object"));
        return;
    }
    const QJsonObject song = value.toObject();
    const QStringList keys = raw.keys();
    // The raw keys are compared because order counts. Further keys may follow, but only those in
    // extraKeys.
    if (keys.mid(0, songKeys.size()) != songKeys)
        violation(where + QStringLiteral(": does not open with the 17 song keys in order"));
    for (int i = songKeys.size(); i < keys.size(); ++i)
        if (!extraKeys.contains(keys[i]))
            violation(where + QStringLiteral(": unexpected member %1").arg(keys[i]));
    // A missing member is neither text nor null, so it is reported even where null is allowed.
    const auto text = [&](const char* key, bool nullable) {
        const QJsonValue member = song.value(QLatin1String(key));
        if (!(member.isString() || (nullable && member.isNull())))
            violation(where + QStringLiteral(".%1 has the wrong type").arg(QLatin1String(key)));
    };
    const auto whole = [&](const char* key, bool nullable, double low, double high) {
        const QJsonValue member = song.value(QLatin1String(key));
        if (nullable && member.isNull())
            return;
        if (!isInteger(member) || member.toDouble() < low || member.toDouble() > high)
            violation(where + QStringLiteral(".%1 is not an integer in range").arg(QLatin1String(key)));
    };
    for (const char* key : {"sourceId", "sourcePath", "fileName", "title", "addedAtIso"})
        text(key, false);
    for (const char* key : {"artist", "album", "genre", "year", "composer", "publisher", "lastPlayedIso"})
        text(key, true);
    whole("bpm", true, -1e12, 1e12);
    // 9e15 lies just below 2^53, about 9.007e15, up to which a double holds every whole number
    // exactly.
    whole("sizeBytes", false, 0, 9e15);
    whole("rating", false, 0, 5);
    whole("externalPlayCount", false, 0, 9e15);
    const QString master = song.value(QStringLiteral("playCountMaster")).toString();
    // With pcMaster set, only "pc" is right, as in prepare() and playlist entries. Uploads and
    // metadata may also name "phone".
    if (pcMaster ? master != QLatin1String("pc")
                 : master != QLatin1String("pc") && master != QLatin1String("phone"))
        violation(where + QStringLiteral(".playCountMaster is \"%1\"").arg(master));
    // The two reset and acknowledge members are optional, so only their types are tested here.
    // Whether they may appear at all was settled by extraKeys.
    if (song.contains(QStringLiteral("resetSlavePlayCount")) && !song.value(QStringLiteral("resetSlavePlayCount")).isBool())
        violation(where + QStringLiteral(".resetSlavePlayCount is not a boolean"));
    if (song.contains(QStringLiteral("acknowledgedSlavePlayCount"))
        && !isInteger(song.value(QStringLiteral("acknowledgedSlavePlayCount"))))
        violation(where + QStringLiteral(".acknowledgedSlavePlayCount is not an integer"));
}

// Checks a playlist together with the songs in it. The five members must be present in this exact
// order with nothing added, which is stricter than the rule for songs.
void FakePhone::checkPlaylistObject(const QJsonValue& value, const RawJsonKeys& raw, const QString& where)
{
    if (!value.isObject()) {
        violation(where + QStringLiteral(": not an object"));
        return;
    }
    const QJsonObject playlist = value.toObject();
    static const QStringList keys = {QStringLiteral("name"), QStringLiteral("sourceIds"),
                                     QStringLiteral("entries"), QStringLiteral("sourcePath"),
                                     QStringLiteral("knownPaths")};
    if (raw.keys() != keys)
        violation(where + QStringLiteral(": members are not name, sourceIds, entries, sourcePath, knownPaths"));
    if (!playlist.value(QStringLiteral("name")).isString())
        violation(where + QStringLiteral(".name is not a text"));
    if (!playlist.value(QStringLiteral("sourcePath")).isString())
        violation(where + QStringLiteral(".sourcePath is not a text"));
    checkTextList(playlist.value(QStringLiteral("sourceIds")), where + QStringLiteral(".sourceIds"));
    checkTextList(playlist.value(QStringLiteral("knownPaths")), where + QStringLiteral(".knownPaths"));
    const QJsonValue entries = playlist.value(QStringLiteral("entries"));
    if (!entries.isArray()) {
        violation(where + QStringLiteral(".entries is not a list"));
        return;
    }
    const QJsonArray list = entries.toArray();
    const QJsonArray ids = playlist.value(QStringLiteral("sourceIds")).toArray();
    // sourceIds and entries must name the same songs at the same places. Ids A, B with entries B,
    // A are reported although the sets are equal.
    bool matching = ids.size() == list.size();
    for (int i = 0; i < list.size(); ++i) {
        checkSongObject(list[i], raw.member(QStringLiteral("entries")).items().value(i),
                        where + QStringLiteral(".entries[%1]").arg(i), true);
        matching = matching && ids.at(i).toString() == list[i].toObject().value(QStringLiteral("sourceId")).toString();
    }
    if (!matching)
        violation(where + QStringLiteral(": sourceIds do not match the entries"));
}

// Reports at most one breach per list, so a long list of wrong values does not flood the record.
// An empty list is fine.
void FakePhone::checkTextList(const QJsonValue& value, const QString& where)
{
    if (!value.isArray()) {
        violation(where + QStringLiteral(" is not a list"));
        return;
    }
    for (const QJsonValue& item : value.toArray())
        if (!item.isString()) {
            violation(where + QStringLiteral(" holds a value that is not a text"));
            return;
        }
}

// --- helpers -------------------------------------------------------------------------

int FakePhone::songIndexBySourceId(const QString& sourceId) const
{
    // Local songs can have an empty sourceId. Without this test, a request with a missing id would
    // hit the first of them.
    if (sourceId.isEmpty())
        return -1;
    for (int i = 0; i < m_songs.size(); ++i)
        if (m_songs[i].sourceId == sourceId)
            return i;
    return -1;
}

int FakePhone::songIndexById(const QString& id) const
{
    for (int i = 0; i < m_songs.size(); ++i)
        if (m_songs[i].id == id)
            return i;
    return -1;
}

// Removes a song with all its traces: file, playlist entries and path count. The index must be
// valid, and positions above it drop by one afterwards, so callers must not reuse an index found
// earlier.
void FakePhone::removeSong(int index)
{
    const QString id = m_songs[index].id;
    if (!m_songs[index].filePath.isEmpty())
        QFile::remove(m_songs[index].filePath);
    for (FakePlaylist& playlist : m_playlists)
        playlist.songIds.removeAll(id);
    // Has to run before removeAt(), since it still reads the song. It balances the count added
    // when the song was seeded or uploaded.
    if (!m_songs[index].local)
        m_pcPaths[normalise(m_songs[index].sourcePath())] -= 1;
    m_songs.removeAt(index);
}

// --- discovery -----------------------------------------------------------------------

void FakePhone::readDatagrams()
{
    // One readyRead signal can cover several datagrams, so all waiting ones are read.
    while (m_udp.hasPendingDatagrams()) {
        // 70,000 bytes is more than a UDP datagram can carry, so none is cut off.
        const QNetworkDatagram datagram = m_udp.receiveDatagram(70000);
        // Every datagram is recorded before the filter below, so a test can also see wrong or
        // unanswered requests.
        m_datagrams.append(datagram.data());
        emit datagramReceived();
        if (datagram.data() != discoveryRequest || m_discoveryMuted)
            continue;
        const QHostAddress sender = datagram.senderAddress();
        const quint16 port = static_cast<quint16>(datagram.senderPort());
        // Holding takes precedence over the delay; held requests are answered by
        // releaseDiscoveryReplies() without further waiting.
        if (m_holdReplies)
            m_heldReplies.append({sender, port});
        else if (m_discoveryDelay > 0)
            QTimer::singleShot(m_discoveryDelay, this, [this, sender, port] { sendDiscoveryReplies(sender, port); });
        else
            sendDiscoveryReplies(sender, port);
    }
}

// Sends the configured faulty replies first and the proper one last, so a client has to ignore the
// bad ones and keep listening to find the phone.
void FakePhone::sendDiscoveryReplies(const QHostAddress& to, quint16 port)
{
    const QByteArray httpPort = QByteArray::number(m_ports.http);
    for (const BadDiscoveryReply bad : std::as_const(m_badReplies)) {
        QByteArray bytes;
        switch (bad) {
        case BadDiscoveryReply::NotJson: bytes = "kein JSON {"; break;
        case BadDiscoveryReply::Array: bytes = "[{\"ok\":true,\"port\":" + httpPort + "}]"; break;
        case BadDiscoveryReply::OkText: bytes = "{\"ok\":\"true\",\"port\":" + httpPort + "}"; break;
        case BadDiscoveryReply::PortText: bytes = "{\"ok\":true,\"port\":\"" + httpPort + "\"}"; break;
        case BadDiscoveryReply::FractionalPort: bytes = "{\"ok\":true,\"port\":48250.9,\"app\":7}"; break;
        case BadDiscoveryReply::OnlyOk: bytes = "{\"ok\":true}"; break;
        case BadDiscoveryReply::NegativePort: bytes = "{\"ok\":true,\"port\":-1}"; break;
        case BadDiscoveryReply::HugePort: bytes = "{\"ok\":true,\"port\":70000}"; break;
        }
        m_udp.writeDatagram(bytes, to, port);
    }
    // The port given here is that of the HTTP server, not of the UDP socket the reply comes from.
    const QJsonObject reply{{QStringLiteral("ok"), true},
                            {QStringLiteral("port"), m_ports.http},
                            {QStringLiteral("app"), m_options.appName},
                            {QStringLiteral("deviceId"), m_options.deviceId}};
    m_udp.writeDatagram(compact(reply), to, port);
    // Counts one per answered request; the faulty replies before it are not included.
    m_discoveryRepliesSent += 1;
}

} // namespace fakephone

#include "moc_fake_phone.cpp"
