// Measures the room page in headless Chromium against the real room and engine on 127.0.0.1,
// libmpv (output "null") as the moderator: for a common start, a seek and a resume of the
// moderator, how far each of four pages plays off the moderator's announced place (from the
// page's own clock, which is what it lets be heard), and their spread, 0.6 s after the moment
// and once settled; and how long a page takes from a 10 MB prepared track's new file revision
// to "loaded".
// Run by hand from the release build: QT_QPA_PLATFORM=offscreen bin/listening_room_page_bench [runs]
// [--browsers-on-room-cores]
#include "bench_support.h"
#include "room_start.h"

#include "core/ffmpeg_locator.h"
#include "network/network_state.h"
#include "network/room/listening_room.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/web_driver.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <sched.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using testing_support::BrowserSession;
using testing_support::waitUntil;

namespace {

constexpr int kPages = 4;
constexpr int kWaitMs = 60000;

// The playing moment and the "loaded" moment of a page, in browser time (the same system clock).
const QString kPageProbe = uR"(
window.playedAt = 0; window.loadedAt = 0;
document.addEventListener('DOMContentLoaded', function () {
  var player = document.getElementById('player');
  player.addEventListener('playing', function () { if (!window.playedAt) window.playedAt = Date.now(); });
  // How far the page plays from the moderator's announced place, in ms (positive: ahead).
  window.offFrom = function (placeMs, atMs) { return player.currentTime * 1000 - (placeMs + Date.now() - atMs); };
  // The clock moves in steps of the output's buffers: nine readings 15 ms apart, the middle one.
  window.sampleOff = function (placeMs, atMs) {
    var samples = [];
    window.offMiddle = null;
    var take = function () {
      samples.push(window.offFrom(placeMs, atMs));
      if (samples.length < 9)
        return setTimeout(take, 15);
      samples.sort(function (a, b) { return a - b; });
      window.offMiddle = samples[4];
    };
    take();
  };
  var bar = document.getElementById('progress');
  new MutationObserver(function () {
    if (bar.style.width === '82%' && !window.loadedAt) window.loadedAt = Date.now();
  }).observe(bar, {attributes: true, attributeFilter: ['style']});
});
)"_s;

QString madeMp3(const QString& folder, const QString& name, int seconds, const QString& bitrate)
{
    const QString path = folder + u'/' + name + u".mp3"_s;
    QProcess ffmpeg;
    ffmpeg.start(*app::bundledFfmpegExecutable(),
                 {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                  u"sine=frequency=440:duration=%1:sample_rate=44100"_s.arg(seconds), u"-ac"_s, u"2"_s, u"-c:a"_s,
                  u"libmp3lame"_s, u"-b:a"_s, bitrate, path});
    if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0)
        qFatal("ffmpeg failed: %s", ffmpeg.readAllStandardError().constData());
    return path;
}

double number(BrowserSession& page, const QString& expression)
{
    const auto value = page.execute(u"return "_s + expression + u";"_s);
    return value ? value->toDouble() : 0;
}

bool waitForScript(BrowserSession& page, const QString& condition)
{
    return waitUntil(
        [&] {
            const auto value = page.execute(u"return !!("_s + condition + u");"_s);
            return value && value->toBool();
        },
        kWaitMs);
}

std::unique_ptr<BrowserSession> openPage(testing_support::WebDriver& driver, quint16 port)
{
    auto page = std::make_unique<BrowserSession>(driver);
    QString error;
    if (!page->open(&error))
        qFatal("no browser session: %s", qPrintable(error));
    page->cdp(u"Page.addScriptToEvaluateOnNewDocument"_s, {{u"source"_s, kPageProbe}});
    if (!page->navigate(u"http://127.0.0.1:%1/"_s.arg(port)))
        qFatal("the page did not open: %s", qPrintable(page->lastError()));
    return page;
}

// The pages stand for friends' phones and laptops, not for programs on the PC: the browsers
// (chromedriver's children inherit its processors) run on the processors the benchmark was
// not given, so the room's two cores are not shared with four browsers. Their names, or why
// the browsers stay.
QString moveBrowsersOffTheRoomsCores()
{
    cpu_set_t room;
    CPU_ZERO(&room);
    if (sched_getaffinity(0, sizeof room, &room) != 0)
        return u"on the room's cores: its processors are unknown"_s;
    cpu_set_t others;
    CPU_ZERO(&others);
    QStringList names;
    for (int cpu = 0; cpu < int(sysconf(_SC_NPROCESSORS_ONLN)) && cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &room)) {
            CPU_SET(cpu, &others);
            names << QString::number(cpu);
        }
    }
    if (names.isEmpty())
        return u"on the room's cores: there are no others"_s;
    int moved = 0;
    const QString self = QString::number(getpid());
    for (const QString& pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        QFile stat(u"/proc/"_s + pid + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the parent follows the closing bracket.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (!line.contains("(chromedriver)") || after.value(1) != self.toLatin1())
            continue;
        for (const QString& thread : QDir(u"/proc/"_s + pid + u"/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            moved += sched_setaffinity(pid_t(thread.toInt()), sizeof others, &others) == 0 ? 1 : 0;
    }
    return moved > 0 ? u"on processors "_s + names.join(u',') : u"on the room's cores: chromedriver was not found"_s;
}

// Starts the room on a free port; it must begin in file delivery.
void startRoom(app::SyncPageState& state, QList<app::DesktopLibraryTrack> queue, quint16& port)
{
    port = bench::startListeningRoom(state, std::move(queue), kWaitMs);
    const app::ListeningRoom& room = state.network().listeningRoom();
    if (!room.liveRadioRunning || !room.liveRadioFileDelivery)
        qFatal("the room did not start: %s", qPrintable(room.liveRadioStatusText));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int runs = argc > 1 ? std::max(1, arguments.value(1).toInt()) : 5;
    if (const QString missing = testing_support::WebDriver::missingBrowser(); !missing.isEmpty()) {
        std::printf("no browser: %s\n", qPrintable(missing));
        return 0;
    }
    app::MediaPlayer::setAudioOutputDriver(u"null"_s);
    testing_support::FreshAppSupportFolder appSupport;
    const QString folder = testing_support::makeTempFolder();
    // Long enough for a seek to 0:20 after the start.
    const auto tone = testing_support::makeTrack(madeMp3(folder, u"ton"_s, 40, u"128k"_s));
    // The room prepares at 192 kbit/s: 420 s make a 10 MB file.
    const auto big = testing_support::makeTrack(madeMp3(folder, u"gross"_s, 420, u"64k"_s));

    testing_support::WebDriver driver;
    QString error;
    if (!driver.start(&error))
        qFatal("chromedriver: %s", qPrintable(error));
    if (!arguments.contains(u"--browsers-on-room-cores"_s))
        std::printf("browsers %s\n", qPrintable(moveBrowsersOffTheRoomsCores()));
    else
        std::printf("browsers on the room's cores\n");
    app::SyncPageState state;
    bench::startPageState(state);
    app::ListeningRoom& room = state.network().listeningRoom();
    app::MediaPlayer* moderator = state.playback().mainPlayer();

    qint64 scheduledAt = 0;
    qint64 moderatorAt = 0;
    qint64 revisionAt = 0;
    int revisionSeen = 0;
    QObject::connect(&state, &app::SyncPageState::changed, [&] {
        if (room.liveRadioScheduledAt)
            scheduledAt = *room.liveRadioScheduledAt;
        if (room.liveRadioFileRevision != revisionSeen) {
            revisionSeen = room.liveRadioFileRevision;
            revisionAt = QDateTime::currentMSecsSinceEpoch();
        }
    });
    // The moderator's reports: (PC time, place in ms).
    std::vector<std::pair<qint64, qint64>> moderatorReports;
    QObject::connect(moderator, &app::MediaPlayer::positionChanged, [&](qint64 positionUs) {
        moderatorReports.emplace_back(QDateTime::currentMSecsSinceEpoch(), positionUs / 1000);
        if (!moderatorAt && scheduledAt && QDateTime::currentMSecsSinceEpoch() >= scheduledAt - 500 && moderator->playing())
            moderatorAt = QDateTime::currentMSecsSinceEpoch();
    });

    // Per kind of move (common start, seek, resume): the spread of the pages' clocks, how far
    // each plays off the moderator's announced place, and the moderator's own distance from it,
    // once as started (before a page catches up what its start was off) and once settled.
    struct Moves {
        std::vector<double> spreadsStarted, spreadsSettled, offsStarted, offsSettled, moderatorOffs;
    };
    Moves starts;
    Moves seeks;
    Moves resumes;
    const auto measure = [&](std::vector<std::unique_ptr<BrowserSession>>& pages, Moves& into, const char* label,
                             qint64 place, qint64 at) {
        for (auto& page : pages) {
            if (!waitForScript(*page, u"window.playedAt"_s))
                qFatal("a page did not follow the %s", label);
        }
        QString text;
        for (const auto& [afterMs, spreads, offs] :
             {std::tuple{600, &into.spreadsStarted, &into.offsStarted},
              std::tuple{5000, &into.spreadsSettled, &into.offsSettled}}) {
            const qint64 until = at + afterMs;
            bench::spinUntil([until] { return QDateTime::currentMSecsSinceEpoch() >= until; }, kWaitMs);
            std::vector<double> moments;
            text += u"pages at %1 s: "_s.arg(afterMs / 1000.0);
            for (auto& page : pages)
                page->execute(u"window.sampleOff(%1, %2);"_s.arg(place).arg(at));
            for (auto& page : pages) {
                if (!waitForScript(*page, u"window.offMiddle !== null"_s))
                    qFatal("a page did not sample its clock");
                const double off = number(*page, u"window.offMiddle"_s);
                moments.push_back(off);
                offs->push_back(off);
                text += QString::number(qint64(off)) + u" "_s;
            }
            const auto [low, high] = std::minmax_element(moments.begin(), moments.end());
            spreads->push_back(*high - *low);
            text += u"(spread %1) "_s.arg(qint64(*high - *low));
        }
        // The moderator from its reports in the second after the moment.
        std::vector<double> moderatorOffs;
        for (const auto& [reportedAt, placeMs] : moderatorReports) {
            if (reportedAt >= at + 400 && reportedAt <= at + 1400)
                moderatorOffs.push_back(double(placeMs - (place + reportedAt - at)));
        }
        moderatorReports.clear();
        if (!moderatorOffs.empty()) {
            into.moderatorOffs.push_back(bench::median(moderatorOffs));
            text += u"moderator %1 ms"_s.arg(qint64(bench::median(moderatorOffs)));
        }
        std::printf("  %s: off the moderator's place (ms, positive ahead): %s\n", label, qPrintable(text));
    };
    // The pages open and are armed once, on a first start that is not counted: a loaded
    // machine may take longer to open four browsers than the room waits for a page. Each
    // run then prepares the track again, and the armed pages report ready by themselves.
    quint16 port = 0;
    startRoom(state, {tone}, port);
    std::vector<std::unique_ptr<BrowserSession>> pages;
    for (int i = 0; i < kPages; ++i)
        pages.push_back(openPage(driver, port));
    for (auto& page : pages) {
        if (!waitUntil([&] { return page->find(u"#activate:not([disabled])"_s).size() > 0; }, kWaitMs)
            || !page->click(page->find(u"#activate"_s))
            || !waitForScript(*page, u"document.getElementById('progress').style.width === '100%'"_s))
            qFatal("a page did not get ready");
    }
    if (!waitUntil([&] { return moderatorAt != 0; }, kWaitMs))
        qFatal("the first common start did not come: %s", qPrintable(room.liveRadioStatusText));
    for (int run = 0; run < runs; ++run) {
        bench::runTaskIdle(moderator->pause());
        for (auto& page : pages)
            page->execute(u"window.playedAt = 0;"_s);
        scheduledAt = 0;
        moderatorAt = 0;
        bench::runTaskIdle(room.startSynchronizedLiveRadio(tone));
        if (!waitUntil([&] { return moderatorAt != 0; }, kWaitMs))
            qFatal("the common start did not come: %s", qPrintable(room.liveRadioStatusText));
        std::printf("run %d: moderator playing %lld ms after the announced moment\n", run + 1,
                    moderatorAt - scheduledAt);
        measure(pages, starts, "common start", 0, scheduledAt);

        // A seek to 0:20, then a pause of two seconds and the resume.
        for (auto& page : pages)
            page->execute(u"window.playedAt = 0;"_s);
        qint64 revision = room.liveRadioPositionRevision;
        bench::runTaskIdle(moderator->seek(20'000'000));
        if (!bench::spinUntil([&] { return room.liveRadioPositionRevision > revision; }, kWaitMs))
            qFatal("the seek was not announced");
        measure(pages, seeks, "seek", room.liveRadioPositionMs, *room.liveRadioPositionAt);
        revision = room.liveRadioPositionRevision;
        bench::runTaskIdle(moderator->pause());
        if (!bench::spinUntil([&] { return room.liveRadioPositionRevision > revision; }, kWaitMs))
            qFatal("the pause was not announced");
        bench::spinUntil([] { return false; }, 2000);
        for (auto& page : pages)
            page->execute(u"window.playedAt = 0;"_s);
        revision = room.liveRadioPositionRevision;
        bench::runTaskIdle(moderator->play());
        if (!bench::spinUntil([&] { return room.liveRadioPositionRevision > revision && room.liveRadioPositionPlaying; },
                              kWaitMs))
            qFatal("the resume was not announced");
        measure(pages, resumes, "resume", room.liveRadioPositionMs, *room.liveRadioPositionAt);
    }
    pages.clear();
    bench::runTaskIdle(room.stopLiveRadio());
    bench::runTaskIdle(moderator->pause());
    const auto report = [](const char* what, std::vector<double> values) {
        if (values.empty())
            return (void)std::printf("%s: no figures\n", what);
        std::sort(values.begin(), values.end());
        std::printf("%s: median %.0f ms, range %.0f–%.0f ms\n", what, bench::median(values), values.front(), values.back());
    };
    for (const auto& [label, moves] : {std::pair{"common start", &starts}, std::pair{"seek", &seeks},
                                       std::pair{"resume", &resumes}}) {
        std::printf("%s, %d pages:\n", label, kPages);
        report("  spread as started (target median <= 15, each <= 50)", moves->spreadsStarted);
        report("  spread settled", moves->spreadsSettled);
        report("  pages off the moderator's place as started", moves->offsStarted);
        report("  pages off the moderator's place settled", moves->offsSettled);
        report("  the moderator off its announced place", moves->moderatorOffs);
    }

    // A 10 MB track: from its file revision in the room to the page's "loaded".
    startRoom(state, {tone}, port);
    auto page = openPage(driver, port);
    if (!waitForScript(*page, u"window.loadedAt"_s))
        qFatal("the first track did not load");
    std::vector<double> loads;
    for (int run = 0; run < runs; ++run) {
        page->execute(u"window.loadedAt = 0;"_s);
        bench::runTaskIdle(room.startSynchronizedLiveRadio(big));
        if (!room.liveRadioFile || !waitForScript(*page, u"window.loadedAt"_s))
            qFatal("the big track did not load: %s", qPrintable(room.liveRadioStatusText));
        const double ms = number(*page, u"window.loadedAt"_s) - double(revisionAt);
        loads.push_back(ms);
        std::printf("run %d: %.1f MB loaded %.0f ms after its revision\n", run + 1,
                    double(QFileInfo(*room.liveRadioFile).size()) / 1e6, ms);
    }
    std::sort(loads.begin(), loads.end());
    std::printf("10 MB prepared track: loaded median %.0f ms, range %.0f–%.0f ms after its revision (target <= 1000 ms)\n",
                bench::median(loads), loads.front(), loads.back());
    page.reset();
    bench::runTaskIdle(room.stopLiveRadio());
    bench::runTaskIdle(state.dispose());
    return 0;
}
