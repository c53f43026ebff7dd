#pragma once

// The listening-room room of network: the room and its engine, the Live-Radio page that runs
// it and the web page its server hands to the listeners.

#include "app_export.h"

#include "core/http/http_request.h"
#include "core/http/http_responder.h"
#include "document/desktop_library_track.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <optional>

namespace app {

class FfmpegProcess;
class HttpServer;
class NetworkState;
class PageContext;

// The link friends open unless the user enters their own: a public server of the user's,
// plain HTTP on the room's default port.
inline constexpr char16_t kDefaultLiveRadioLink[] = u"http://mein-hoerraum.example:8080/";
// The host name of that link, as the help text names it.
APP_EXPORT QString defaultLiveRadioLinkHost();

// A prepared track: its file, or FFmpeg's complaint.
struct LiveRadioPreparedFile {
    QString path;
    QString error;
};

// Seconds with exactly three decimals, in the C locale's form ("2.500").
APP_EXPORT QString liveRadioSecondsText(qint64 milliseconds);
// Artist, " – ", title.
APP_EXPORT QString liveRadioTitleText(const DesktopLibraryTrack& track);
APP_EXPORT QStringList liveRadioFileArguments(const DesktopLibraryTrack& track, const QString& output);
APP_EXPORT QStringList liveRadioEncoderArguments(const DesktopLibraryTrack& track, qint64 offsetMs);

// Carries the stream encoder's MP3 bytes to every open stream connection, in the order they
// are produced; bytes sent while nobody listens are lost.
class APP_EXPORT LiveRadioBroadcast : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Hands the chunk to every subscriber at once; nothing after close().
    void add(const QByteArray& chunk);
    void close();
    bool isClosed() const { return closed_; }

signals:
    void chunkAdded(const QByteArray& chunk);
    void closed();

private:
    bool closed_ = false;
};

// One open stream connection: its link to the broadcast and its answer.
struct LiveRadioSubscription {
    QMetaObject::Connection link;
    HttpResponder responder;
    QHostAddress peer;
    // Ends the subscription; the answer ends when the server drops its connection.
    void cancel() { QObject::disconnect(link); }
};

// The listening room: its server, the listeners it knows and the state the room page polls.
// Owned by the network state; every field carries the name the room's steps use.
class APP_EXPORT ListeningRoom : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxListenerIdLength = 128;
    static constexpr qint64 kListenerTimeoutMs = 12000;
    // Any web page can make its visitors register ids (an <img> tag will do): beyond this
    // many known pages a new id takes the place of the oldest one that never reported ready,
    // so a flood of ids bounds memory and time and still lets friends in.
    static constexpr int kMaxKnownListeners = 1024;
    static constexpr int kStatusQueueEntries = 8;
    // The room takes no bodies: its pages send none.
    static constexpr qsizetype kMaxRequestBodyBytes = 8 * 1024;
    // Streams have their own share of the connections, so pages and their polls always
    // find room; one address holds less than half of that share, so two addresses full of
    // silent streams leave room for a third.
    static constexpr int kMaxConnections = 384;
    static constexpr int kMaxStreamConnections = 256;
    static constexpr int kMaxStreamsPerAddress = kMaxStreamConnections * 3 / 8;
    // A listener falls at most this far behind before it is let go: what our buffer holds
    // (3 s of the stream at 192 kbit/s) and what the kernel holds (its send buffer, which
    // Linux doubles: 2 s more), so a reader that stopped goes within about 5 s of the stream.
    static constexpr qint64 kMaxStreamBacklogBytes = 3 * 192 * 1000 / 8;
    static constexpr int kStreamSendBufferBytes = 192 * 1000 / 8;
    // Start participants not ready this long after the track was offered are not waited for.
    static constexpr qint64 kReadyBoundMs = 15000;

    ListeningRoom(PageContext& page, NetworkState& network);
    ~ListeningRoom() override;

    // Fields of the room (timers and text fields live in the network state).
    HttpServer* liveRadioServer = nullptr;
    LiveRadioBroadcast* liveRadioStream = nullptr;
    QPointer<FfmpegProcess> liveRadioEncoder;
    std::map<qint64, LiveRadioSubscription> liveRadioConnections;
    QList<DesktopLibraryTrack> liveRadioQueue;
    bool liveRadioRunning = false;
    bool liveRadioStopping = false;
    bool liveRadioModeratorSyncing = false;
    QString liveRadioSourcePath;
    qint64 liveRadioEncoderOffset = 0; // milliseconds
    // Wall times in milliseconds since 1970 on the page state's clock.
    std::optional<qint64> liveRadioEncoderStartedAt;
    qint64 liveRadioRevision = 0;
    std::optional<qint64> liveRadioScheduledAt;
    bool liveRadioPreparing = false;
    bool liveRadioWaitingForListeners = false;
    bool liveRadioScheduling = false;
    bool liveRadioFileDelivery = false;
    std::optional<QString> liveRadioFile;
    QString liveRadioFileTrackPath;
    qint64 liveRadioFileRevision = 0;
    // Last seen on the clock's monotonic scale, so a jump of the wall clock moves no one out.
    QHash<QString, qint64> liveRadioKnownListeners;
    QSet<QString> liveRadioReadyListeners;
    QSet<QString> liveRadioStartParticipants;
    // Participants a common start went without; they are not waited for again until they
    // report ready, and join the running track meanwhile.
    QSet<QString> liveRadioLateListeners;
    // The moderator's place in the prepared file, announced to the pages: at the wall time
    // liveRadioPositionAt the moderator is at liveRadioPositionMs, playing or paused. The
    // revision rises with every seek, pause and resume the pages must apply.
    std::optional<qint64> liveRadioPositionAt;
    qint64 liveRadioPositionMs = 0;
    bool liveRadioPositionPlaying = false;
    qint64 liveRadioPositionRevision = 0;
    QString liveRadioTitle;
    QString liveRadioStatusText = QStringLiteral("Bereit. Übernimm eine Warteschlange und starte den Hörraum.");

    // The start button's action.
    QCoro::Task<> startLiveRadio();
    // The stop button's action, also run by the disposal.
    QCoro::Task<> stopLiveRadio();
    // One request of the room's server; requests overlap.
    QCoro::Task<> handleLiveRadioRequest(HttpRequest request, HttpResponder responder);
    void registerLiveRadioListener(const QString& id, bool ready = false);
    void removeInactiveLiveRadioListeners();
    // The status document the room page polls.
    QByteArray liveRadioStatusJson() const;

    // The screen's actions.
    void useCurrentQueueForLiveRadio();
    void copyLiveRadioLink();
    QCoro::Task<bool> askLiveRadioAcknowledgement();

    // The listener count of the status: known pages in file delivery, open streams otherwise.
    int liveRadioListenerCount() const;
    int liveRadioReadyParticipantCount() const;
    // The status box's second line while the room runs.
    QString liveRadioListenerLine() const;
    // The send list line of the screen.
    QString liveRadioQueueLine() const;

    // The engine: a prepared file per track with a common start, or a live stream that
    // follows the main player. The timers drive the last two steps of a common start.
    QCoro::Task<> startSynchronizedLiveRadio(std::optional<DesktopLibraryTrack> track);
    QCoro::Task<LiveRadioPreparedFile> prepareLiveRadioTrackFile(QString program, DesktopLibraryTrack track);
    QCoro::Task<> tryScheduleLiveRadioStart(DesktopLibraryTrack track);
    QCoro::Task<> prepareModeratorForScheduledLiveRadio(DesktopLibraryTrack track);
    QCoro::Task<> beginScheduledLiveRadioTrack(DesktopLibraryTrack track);
    // Cheap on every player event: it compares paths and one time difference.
    void syncLiveRadioWithModerator();
    void startLiveRadioEncoder(const QString& program, qint64 offsetMs, qint64 startedAt,
                               const DesktopLibraryTrack& track);
    void killLiveRadioEncoder();
    void setLiveRadioFileTrackPath(const QString& path);
    // The track the timers' steps act on.
    const std::optional<DesktopLibraryTrack>& pendingLiveRadioTrack() const { return pendingTrack_; }
    // A track file is being made: the player's track changes are the room's meanwhile.
    bool preparingLiveRadioFile() const { return preparingFile_; }
    // The lead of an announced seek or resume: time for every page to fetch it and seek.
    static constexpr qint64 kFollowLeadMs = 1500;
    // A jump of the moderator's position beyond this is a seek the pages follow: just above
    // what the player's position reports wobble (about 100 ms), so a nudge is followed too.
    static constexpr qint64 kSeekToleranceMs = 200;

private:
    void connectEngineTimers();
    void followModerator(const std::optional<DesktopLibraryTrack>& session, bool moderatorPlaying);
    void followFilePlayback(bool moderatorPlaying);
    // Ends a common start the moderator no longer waits for.
    void abandonPreparation();
    QCoro::Task<> handOverToCommonStart(DesktopLibraryTrack track);
    void addEncoderChunk(const QByteArray& chunk);
    QCoro::Task<> runLiveRadioEncoder(FfmpegProcess* process);
    // A file that cannot be deleted now (Windows keeps files open while they are read) is
    // tried again at the stop.
    void deletePreparedFile(const QString& path);
    void deletePreparedFiles();
    QCoro::Task<> serveLiveStream(HttpResponder responder, QHostAddress peer);
    void serveTrackFile(HttpResponder& responder);
    void refreshScreen();
    // The status line while the start waits, from the participants as they are now.
    void updateWaitingStatusText();
    // Makes room in a full registry; false when every known page reported ready.
    bool forgetOldestUnreadyListener();
    qint64 nowMs() const;

    PageContext& page_;
    NetworkState& network_;
    qint64 nextConnectionKey_ = 0;
    std::optional<DesktopLibraryTrack> pendingTrack_;
    QString fileTrackNormalized_;
    QString sourceNormalized_;
    QStringList stalePreparedFiles_;
    QSet<QString> madePreparedFiles_;
    bool askingToStart_ = false;
    // Each hand-over takes a ticket; a preparation whose ticket is no longer the newest gives up.
    quint64 preparationTicket_ = 0;
    bool preparingFile_ = false;
    bool handingOver_ = false;
    QPointer<FfmpegProcess> preparationProcess_;
    std::unique_ptr<QTemporaryDir> preparedFolder_;
    qint64 offeredAtMs_ = 0; // monotonic
    qint64 fileStartMs_ = 0; // the prepared file's start in the track
    QString lastSessionNormalized_;
    // The send list as the room took it over: the hand-overs drop the tracks before the one
    // they send, and a track of it played again is still one of the room's.
    QList<DesktopLibraryTrack> takenOverQueue_;
};

// The room page the server answers for every other path.
APP_EXPORT const QByteArray& liveRadioPageHtml();

} // namespace app
