// The phone client against the fake_phone program in its own process: four streamed
// uploads at once, JSON POSTs on one session client, GETs on new clients and the phone's
// whole library read into the index, and the memory that costs. Run by hand from the
// release build, on two cores:
//   taskset -c 0,1 bin/phone_api_bench [uploads|posts|gets|library|memory [songs [fetches [kept|given|document|all [slim]]]]]
#include "core/app_identity.h"
#include "core/heap_trim.h"
#include "core/http/http_client.h"
#include "core/json/json_writer.h"
#include "core/release_in_pool.h"
#include "core/run_in_pool.h"
#include "shell/sync_page_state.h"
#include "sync/phone/phone_api.h"
#include "sync/sync_state.h"

#include "bench_support.h"
#include "fake_phone_process.h"
#include "loopback_socket.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <time.h>

using namespace app;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 mib = 1024 * 1024;

using bench::Phone;
using bench::startPhone;

// Closing the phone's input asks it to finish. Its summary is the last line of its output;
// trimming first keeps a final newline from leaving an empty last piece. Output that is no JSON
// object gives an empty one, whose counts read as 0.
QJsonObject stopPhone(Phone& phone)
{
    phone.process.closeWriteChannel();
    phone.process.waitForFinished(30000);
    return QJsonDocument::fromJson(phone.process.readAll().trimmed().split('\n').last()).object();
}

using bench::residentBytes;

using bench::threadCpuMs;

using bench::UiWatch;

// Runs the event loop until `count` calls ended; the first failure is kept.
struct Calls {
    // Set to the number of tasks before the first is started, because each task counts it down
    // once and the one that reaches zero ends the loop.
    int remaining = 0;
    QString firstError;
    QEventLoop loop;
};

// Takes the task by value, so the coroutine keeps it alive. Callers drop the returned task and the
// coroutine runs on by itself. Calls is held by reference and must outlive it, which holds because
// the caller stays in exec() until the last countdown.
QCoro::Task<> follow(QCoro::Task<QJsonObject> task, Calls& calls)
{
    // The exception has to stop here: if it left the coroutine, the countdown would be skipped and
    // the caller's loop would never end.
    try {
        co_await task;
    } catch (const std::exception& error) {
        if (calls.firstError.isEmpty())
            calls.firstError = QString::fromUtf8(error.what());
    }
    if (--calls.remaining == 0)
        calls.loop.quit();
}

// The description sent with one upload. The size has to be that of the file streamed with it, and
// the source id also forms the path and file name, so separate ids describe separate songs.
QByteArray songHeader(const QString& sourceId, qint64 size)
{
    JsonWriter w;
    w.beginObject();
    w.field("sourceId"_L1, sourceId);
    w.field("sourcePath"_L1, QStringLiteral("C:\\Musik\\%1.mp3").arg(sourceId));
    w.field("fileName"_L1, QStringLiteral("%1.mp3").arg(sourceId));
    w.field("title"_L1, QStringLiteral("Titel"));
    w.field("artist"_L1, QStringLiteral("Künstler"));
    // Absent values are written as explicit nulls, each as a key followed by null, rather than
    // left out.
    w.key("album"_L1);
    w.null();
    w.key("genre"_L1);
    w.null();
    w.field("year"_L1, QStringLiteral("2020"));
    w.key("composer"_L1);
    w.null();
    w.key("publisher"_L1);
    w.null();
    w.field("bpm"_L1, 120);
    w.field("sizeBytes"_L1, size);
    w.field("addedAtIso"_L1, QStringLiteral("2024-01-02T03:04:05.006Z"));
    w.field("rating"_L1, 4);
    w.field("externalPlayCount"_L1, 0);
    w.field("playCountMaster"_L1, QStringLiteral("pc"));
    w.key("lastPlayedIso"_L1);
    w.null();
    w.endObject();
    return w.take();
}

// Writes whole 1 MiB chunks, so a size in between is rounded up: 2.5 MiB would give a 3 MiB file.
// Callers that announce the size must pass a multiple of 1 MiB.
QString writeSongFile(const QString& folder, qint64 size)
{
    const QString path = QDir(folder).filePath(QStringLiteral("song.mp3"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the song file");
    QByteArray chunk(mib, Qt::Uninitialized);
    // Because 131 is odd, the pattern passes through all 256 byte values before it repeats: 0,
    // 131, 6 and so on. Each byte of the uninitialised chunk is set here.
    for (qint64 i = 0; i < chunk.size(); ++i)
        chunk[i] = char((i * 131) & 0xFF);
    for (qint64 written = 0; written < size; written += chunk.size())
        file.write(chunk);
    return path;
}

void benchUploads(PhoneApi& api, const QString& folder)
{
    constexpr qint64 size = 256 * mib;
    const QString path = writeSongFile(folder, size);
    std::vector<double> rates;
    double worstLate = 0;
    double worstBusy = 0;
    qint64 worstGrowth = 0;
    for (int run = 0; run < 3; ++run) {
        // Each run gets a session client of its own, so no connection is carried over from the run
        // before.
        api.sessionHttpClient = HttpClient::create(4, std::chrono::seconds(600));
        // Read before the uploads start; the growth is the highest resident size the watch saw,
        // less this value.
        const qint64 before = residentBytes();
        Calls calls;
        calls.remaining = 4;
        UiWatch watch(10);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 4; ++i) {
            const QString id = QStringLiteral("big-%1-%2").arg(run).arg(i);
            // Each call starts its upload at once and comes back at the first wait, so all four
            // are open together when the loop runs. They stream the same file under different ids,
            // such as big-1-2 for the third upload of the second run.
            follow(api.postTrackFile(PhoneApi::routeUri(*api.baseUri(), u"/sync/track"_s), u"4711"_s,
                                     songHeader(id, size), path, size),
                   calls);
        }
        calls.loop.exec();
        const double seconds = clock.nsecsElapsed() / 1e9;
        if (!calls.firstError.isEmpty())
            std::printf("  upload failed: %s\n", qPrintable(calls.firstError));
        // Four uploads of 256 MiB are 1024 MiB, so 4 s give 256 MiB/s. Rates are summed up by
        // their median, while delays and memory growth keep the worst run.
        rates.push_back(4 * 256 / seconds);
        worstLate = std::max(worstLate, watch.maxLateMs);
        worstBusy = std::max(worstBusy, watch.maxBusyMs);
        worstGrowth = std::max(worstGrowth, watch.peakResident - before);
        api.sessionHttpClient.reset();
    }
    std::printf("4 streamed uploads of 256 MiB at once (P = 4): %.0f MiB/s median (target >= 200); resident growth "
                "%.1f MiB at most (target <= 32); 10 ms timer %.1f ms late at most (target < 50), of that the UI "
                "thread busy %.1f ms at most\n",
                bench::median(rates), worstGrowth / double(mib), worstLate, worstBusy);
    QFile::remove(path);
}

// Awaits each reply before sending the next request, so a loop has at most one request open and
// four loops make four. A failure is noted and the loop goes on, so the number of attempts is
// fixed. The body and Calls are references and must live until the countdown reaches zero.
QCoro::Task<> postLoop(PhoneApi& api, int requests, const QByteArray& body, Calls& calls)
{
    for (int i = 0; i < requests; ++i) {
        try {
            co_await api.postJson(PhoneApi::routeUri(*api.baseUri(), u"/sync/trust/request"_s), u"4711"_s, body);
        } catch (const std::exception& error) {
            if (calls.firstError.isEmpty())
                calls.firstError = QString::fromUtf8(error.what());
        }
    }
    if (--calls.remaining == 0)
        calls.loop.quit();
}

void benchJsonPosts(PhoneApi& api)
{
    JsonWriter w;
    w.beginObject();
    w.field("clientId"_L1, QStringLiteral("bench-pc"));
    // The long name brings the body to a little over 2000 bytes.
    w.field("clientName"_L1, QString(2000, u'x'));
    w.endObject();
    const QByteArray body = w.take();
    std::vector<double> rates;
    for (int run = 0; run < 5; ++run) {
        api.sessionHttpClient = HttpClient::create(4, std::chrono::seconds(600));
        constexpr int perLoop = 2500;
        Calls calls;
        calls.remaining = 4;
        QElapsedTimer clock;
        clock.start();
        for (int loop = 0; loop < 4; ++loop)
            postLoop(api, perLoop, body, calls);
        calls.loop.exec();
        // Four loops of 2500 are 10,000 requests a run; 4 s would be 2500 requests/s.
        rates.push_back(4 * perLoop / (clock.nsecsElapsed() / 1e9));
        if (!calls.firstError.isEmpty())
            std::printf("  post failed: %s\n", qPrintable(calls.firstError));
        // Leaves no session client behind, as benchGets measures calls made without one.
        api.sessionHttpClient.reset();
    }
    std::printf("4 loops of %lld-byte JSON POSTs on one session client: %.0f requests/s median (target >= 2000)\n",
                static_cast<long long>(body.size()), bench::median(rates));
}

// One GET at a time, timed from the call to the parsed reply. Failed calls are printed and timed
// as well, so the list ends up with exactly one entry per request.
QCoro::Task<> getLoop(PhoneApi& api, int requests, std::vector<double>& ms, QEventLoop& loop)
{
    for (int i = 0; i < requests; ++i) {
        QElapsedTimer clock;
        clock.start();
        try {
            co_await api.getJson(PhoneApi::routeUri(*api.baseUri(), u"/health"_s), QString());
        } catch (const std::exception& error) {
            std::printf("  GET failed: %s\n", error.what());
        }
        ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    loop.quit();
}

void benchGets(PhoneApi& api)
{
    std::vector<double> ms;
    QEventLoop loop;
    getLoop(api, 300, ms, loop);
    loop.exec();
    std::sort(ms.begin(), ms.end());
    // The index needs the sorted, non-empty list. With 300 entries it is 270, so 270 values lie
    // before the one printed.
    std::printf("GET /health on a new client: median %.2f ms, 90th percentile %.2f ms (target median <= 5)\n",
                bench::median(ms), ms[ms.size() * 9 / 10]);
}

// Both times count from the same start: getMs ends with the parsed reply, indexMs also includes
// building the index. On a failure the loop is still ended, so the caller's exec() returns.
QCoro::Task<> readLibrary(PhoneApi& api, double& getMs, double& indexMs, qsizetype& songs, QEventLoop& loop)
{
    QElapsedTimer clock;
    clock.start();
    try {
        QJsonObject reply = co_await api.getJson(PhoneApi::routeUri(*api.baseUri(), u"/library/tracks"_s), u"4711"_s);
        getMs = clock.nsecsElapsed() / 1e6;
        auto tracks = co_await PhoneApi::readPhoneLibraryTracksInPool(std::move(reply));
        // Has to be read before the tracks are moved away on the next line.
        songs = tracks.size();
        // Destroying tens of thousands of records here would hold up the UI thread and show in its
        // busy time, so the pool does it.
        releaseInPool(std::move(tracks));
    } catch (const std::exception& error) {
        std::printf("  library failed: %s\n", error.what());
    }
    indexMs = clock.nsecsElapsed() / 1e6;
    loop.quit();
}

// Serves one prepared reply to every request on a thread of its own, so the client's share
// of a big reply is measured without the phone's encoding.
class CannedServer {
public:
    // The reply must be a complete HTTP response, headers included, as it is sent byte for byte.
    // The address is zeroed and so asks for port 0; the system then picks a free port, which
    // getsockname reads back. The thread starts last, when the reply, the listener and the port
    // are all set.
    explicit CannedServer(QByteArray reply) : reply_(std::move(reply))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down makes a waiting accept fail, which ends serve(). The join must
    // follow, since destroying a thread that is still joinable terminates the program.
    ~CannedServer()
    {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    // In host byte order; callers put it into the phone's address.
    quint16 port = 0;

private:
    // Handles one connection after another; further clients wait in the listen queue until the
    // current reply is out.
    void serve()
    {
        while (true) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            QByteArray in;
            char buffer[4096];
            // Reads up to the blank line that ends the request headers, which may arrive in
            // several pieces. A body would not be read, which suits the GETs this server is used
            // for.
            while (!in.contains("\r\n\r\n")) {
                const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                in.append(buffer, got);
            }
            qint64 sent = 0;
            while (sent < reply_.size()) {
                // One send may take only part of a large reply, so it goes on from the offset
                // reached. MSG_NOSIGNAL turns a client that has gone into an error result instead
                // of a signal that would end the process.
                const ssize_t n = ::send(fd, reply_.constData() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += n;
            }
            ::close(fd);
        }
    }

    QByteArray reply_;
    int listener_ = -1;
    std::thread thread_;
};

void benchLibrary(PhoneApi& api, const QString& label)
{
    std::vector<double> totals;
    std::vector<double> gets;
    double worstLate = 0;
    double worstBusy = 0;
    qsizetype songs = 0;
    for (int run = 0; run < 5; ++run) {
        double getMs = 0;
        double totalMs = 0;
        QEventLoop loop;
        // Started before the read, because the coroutine already does its first part inside the
        // call.
        UiWatch watch(1);
        readLibrary(api, getMs, totalMs, songs, loop);
        loop.exec();
        totals.push_back(totalMs);
        gets.push_back(getMs);
        // The watch gives the lateness beyond its 1 ms interval; adding the interval gives the
        // whole wait. 4.2 ms late is a wait of 5.2 ms.
        worstLate = std::max(worstLate, watch.maxLateMs + 1);
        worstBusy = std::max(worstBusy, watch.maxBusyMs);
        std::printf("  run %d: %.0f ms, UI thread busy %.1f ms at most\n", run + 1, totalMs, watch.maxBusyMs);
    }
    std::printf("GET /library/tracks of %lld songs read into the index, %s: %.0f ms median (reply parsed %.0f ms; "
                "target <= 400); a 1 ms UI timer waited %.1f ms at most, the UI thread busy %.1f ms at most (target "
                "<= 16)\n",
                static_cast<long long>(songs), qPrintable(label), bench::median(totals), bench::median(gets), worstLate,
                worstBusy);
}

// The largest resident size since the last reset, in bytes (Linux: VmHWM, reset through
// clear_refs); 0 where /proc is missing.
qint64 peakResidentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

void resetPeakResident()
{
    // Sets the mark back to the current resident size, so each fetch gets a peak of its own. If
    // the file cannot be opened, the earlier peak stays.
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// A phone library reply of this many songs with the members a phone app lists, or (slim)
// only a source id and the play counts.
QByteArray libraryReply(int songs, bool slim)
{
    QByteArray out("{\"ok\":true,\"tracks\":[");
    // An estimate per song that spares repeated regrowing: 100,000 full songs reserve 42,000,000
    // bytes. A longer text would still fit, since appending grows the array.
    out.reserve(qsizetype(songs) * (slim ? 160 : 420));
    for (int i = 0; i < songs; ++i) {
        if (i > 0)
            out += ',';
        // The running number goes into ids and titles, so no two records are alike, while bands
        // repeat after 500 songs and an album spans 12: songs 0 to 11 are on Album 0.
        const QByteArray n = QByteArray::number(i);
        if (slim) {
            // Four backslashes here are two in the JSON text and one in the decoded source id.
            out += "{\"sourceId\":\"pc:C:\\\\Musik\\\\Band " + QByteArray::number(i % 500)
                + "\\\\Titel mit langem Namen " + n + ".mp3|5123456|2024-03-01T12:34:56.789Z\",\"playCount\":"
                + QByteArray::number(i % 40) + ",\"externalPlayCount\":" + QByteArray::number(i % 37) + "}";
            continue;
        }
        out += "{\"id\":\"t" + n + "\",\"sourceId\":\"pc:C:\\\\Musik\\\\Band " + QByteArray::number(i % 500)
            + "\\\\Titel mit langem Namen " + n + ".mp3|5123456|2024-03-01T12:34:56.789Z\",\"title\":\"Titel " + n
            + "\",\"artist\":\"Band " + QByteArray::number(i % 500) + "\",\"album\":\"Album " + QByteArray::number(i / 12)
            + "\",\"genre\":\"Rock\",\"year\":\"1999\",\"bpm\":120,\"rating\":3,\"playCount\":" + QByteArray::number(i % 40)
            + ",\"externalPlayCount\":" + QByteArray::number(i % 37) + ",\"sizeBytes\":5123456,\"durationMs\":215000,"
            + "\"filePath\":\"/storage/emulated/0/Music/PC-Sync/t" + n + ".mp3\",\"addedAt\":\"2024-03-02T10:00:00Z\"}";
    }
    out += "]}";
    return out;
}

// Fetches the library once, either read straight into the records or through a parsed JSON
// document. Reports the number of songs and the bytes the records hold, then frees them before it
// ends the loop, so the caller measures what remains afterwards.
QCoro::Task<> readLibraryOnce(PhoneApi& api, bool pulled, qsizetype& songs, qsizetype& held, QEventLoop& loop)
{
    try {
        const QUrl uri = PhoneApi::routeUri(*api.baseUri(), u"/library/tracks"_s);
        PhoneLibrary tracks;
        if (pulled) {
            tracks = co_await api.getLibraryTracks(uri, u"4711"_s);
        } else {
            QJsonObject reply = co_await api.getJson(uri, u"4711"_s);
            tracks = co_await PhoneApi::readPhoneLibraryTracksInPool(std::move(reply));
        }
        // Both figures are taken before the records are moved into the lambda below.
        songs = tracks.size();
        held = tracks.heldBytes();
        // As the run's comparison does: the records are dropped in the pool, then the
        // freed heap goes back (unless the bench turned that off).
        auto drop = [records = std::move(tracks)]() mutable {
            // The records have to go first: only memory that is already free can be handed back to
            // the system.
            records = {};
            returnFreedHeap();
            return true;
        };
        // Awaited, so that the memory has been released before the loop ends and the caller reads
        // the resident size.
        co_await runInPool(std::move(drop));
    } catch (const std::exception& error) {
        std::printf("  library failed: %s\n", error.what());
    }
    loop.quit();
}

// Peak and held memory of reading the phone's library: the document path and the pull path,
// the latter with and without handing the freed heap back; `rounds` fetches in a row, the
// held figure taken after the last.
void benchLibraryMemory(PhoneApi& api, SyncState& sync, int songCount, int rounds, const QString& only, bool slim)
{
    const QByteArray body = libraryReply(songCount, slim);
    // The body and the server's copy of it are both allocated before the first measurement, so
    // they are not part of the figures, although they live in this process.
    CannedServer canned("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    sync.syncAddressController = QStringLiteral("127.0.0.1:%1").arg(canned.port);
    std::printf("GET /library/tracks of %d%s songs (%.1f MiB of reply), %d fetches:\n", songCount,
                slim ? " slim" : "", body.size() / double(mib), rounds);
    // The pull reader runs with the freed heap kept and given back, the document path only with it
    // given back. The names below follow from that: kept, given and document.
    const struct {
        bool pulled;
        bool trimmed;
    } ways[] = {{true, false}, {true, true}, {false, true}};
    for (const auto& way : ways) {
        // One way alone, in a process of its own, measures it without the others' pages.
        const QString name = !way.pulled ? u"document"_s : way.trimmed ? u"given"_s : u"kept"_s;
        if (!only.isEmpty() && only != name)
            continue;
        // Set before the baseline is read; it decides what returnFreedHeap does in each fetch of
        // this way.
        setFreedHeapReturned(way.trimmed);
        qint64 worstPeak = 0;
        qsizetype songs = 0;
        qsizetype records = 0;
        const qint64 before = bench::residentBytes();
        for (int run = 0; run < rounds; ++run) {
            const qint64 start = bench::residentBytes();
            // Comes after the start value and before the fetch, so the difference of the two is
            // what this one fetch added at its highest point.
            resetPeakResident();
            QEventLoop loop;
            readLibraryOnce(api, way.pulled, songs, records, loop);
            loop.exec();
            // What the pool may still be freeing.
            workPool().waitForDone();
            worstPeak = std::max(worstPeak, peakResidentBytes() - start);
        }
        // Measured from before the first round, so memory that piles up from fetch to fetch shows
        // here, while the peak is taken afresh in each round.
        const qint64 held = bench::residentBytes() - before;
        std::printf("  %s, freed heap %s: %lld songs in %.1f MiB of records; peak %.0f MiB above the start (%.1f x the "
                    "reply; target <= 2), %.0f MiB held after the last (target <= 50, <= 20 after eight small ones)\n",
                    way.pulled ? "pull reader into the records" : "document, then the records",
                    way.trimmed ? "given back" : "kept", qlonglong(songs), records / double(mib),
                    worstPeak / double(mib), double(worstPeak) / double(body.size()), held / double(mib));
    }
    // The switch outlasts this function, and the library part can follow in the same process, so
    // it is put back on.
    setFreedHeapReturned(true);
}

// Fetches the reply's bytes without parsing them, through a client of its own. The URL is taken by
// value because the coroutine outlives the caller's temporary. On a failure the body keeps its old
// value, and the client is closed either way.
QCoro::Task<> fetchRaw(QUrl uri, QByteArray& body, QEventLoop& loop)
{
    const auto client = HttpClient::create();
    HttpClientRequest request;
    request.url = uri;
    request.headers = {{"x-zorviks-pin", "4711"}};
    try {
        body = (co_await client->send(std::move(request))).body;
    } catch (const std::exception& error) {
        std::printf("  raw fetch failed: %s\n", error.what());
    }
    client->forceClose();
    loop.quit();
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which loads its platform plugin when it is constructed.
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir support;
    // Set before the page state is built, so the benchmark works in a temporary folder instead of
    // the user's data. The folder is declared before the page and therefore outlives it.
    setAppSupportFolderOverride(support.path());
    SyncPageState page;
    PhoneApi& api = page.sync().phoneApi;
    // One part alone: uploads, posts, gets or library.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Without an argument every part is wanted; otherwise only the part whose name matches.
    const auto wanted = [&only](const char* part) { return only.isEmpty() || only == QLatin1StringView(part); };
    if (wanted("uploads") || wanted("posts") || wanted("gets")) {
        Phone phone;
        if (!startPhone(phone, {u"--sink"_s, u"--sink-no-hash"_s})) {
            std::fprintf(stderr, "fake_phone did not start\n");
            return 1;
        }
        // Has to be set before the parts run, as they dereference the base address made from it.
        // One phone process serves all three, so the summary printed below covers whichever of
        // them ran.
        page.sync().syncAddressController = QStringLiteral("127.0.0.1:%1").arg(phone.port);
        if (wanted("uploads"))
            benchUploads(api, support.path());
        if (wanted("posts"))
            benchJsonPosts(api);
        if (wanted("gets"))
            benchGets(api);
        const QJsonObject summary = stopPhone(phone);
        std::printf("phone: %lld requests, %lld violations, at most %lld connections\n",
                    static_cast<long long>(summary.value("requests"_L1).toInteger()),
                    static_cast<long long>(summary.value("violations"_L1).toInteger()),
                    static_cast<long long>(summary.value("maxConnections"_L1).toInteger()));
    }
    if (wanted("memory")) {
        // memory [songs [fetches [kept|given|document [slim]]]]
        const int songs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
        const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
        // "all" means the same as no argument, so that "slim" can be given after it without
        // choosing a single way.
        const QString way = argc > 4 && std::strcmp(argv[4], "all") != 0 ? QString::fromLocal8Bit(argv[4]) : QString();
        benchLibraryMemory(api, page.sync(), songs, rounds, way, argc > 5 && std::strcmp(argv[5], "slim") == 0);
    }
    if (wanted("library")) {
        Phone phone;
        if (!startPhone(phone, {u"--sink"_s, u"--seed-local"_s, u"50000"_s})) {
            std::fprintf(stderr, "fake_phone did not start\n");
            return 1;
        }
        page.sync().syncAddressController = QStringLiteral("127.0.0.1:%1").arg(phone.port);
        benchLibrary(api, QStringLiteral("from the fake phone"));
        QByteArray body;
        QEventLoop loop;
        // Keeps the phone's reply, so the second measurement can replay the same songs without the
        // phone encoding them. The difference between the two results is roughly the phone's
        // share.
        fetchRaw(PhoneApi::routeUri(*api.baseUri(), u"/library/tracks"_s), body, loop);
        loop.exec();
        // The phone is no longer needed once the body is here, and stopping it keeps it from
        // competing for the processor in the next measurement.
        stopPhone(phone);
        std::printf("  (the reply: %.1f MiB)\n", body.size() / double(mib));
        // Only the body was kept, so a new header is put before it. Its length must match the
        // body, and the server does close the connection after each reply, as the header says.
        CannedServer canned("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: "
                            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        page.sync().syncAddressController = QStringLiteral("127.0.0.1:%1").arg(canned.port);
        benchLibrary(api, QStringLiteral("prepared reply (the client's share)"));
    }
    return 0;
}
