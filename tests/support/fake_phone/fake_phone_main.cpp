// The fake phone on its own, for benchmarks and trials by hand. Prints one JSON line
// when it listens and a summary when it ends: when stdin closes or after --max-seconds.
#include "fake_phone.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

using namespace fakephone;

namespace {

// {"songs": [{"sourceId", "members", "playCount", "externalPlayCount", "sizeBytes"}],
//  "playlists": [{"name", "sourceIds": [...], "isSmart"}]}; playlists name songs by source id.
bool seedFromFile(FakePhone& phone, const QString& path)
{
    // False comes back only when the file cannot be opened. Text that is not a JSON object gives
    // an empty object, so nothing is seeded and the result is still true.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonObject seed = QJsonDocument::fromJson(file.readAll()).object();
    // Songs must be seeded before playlists: seedSong() returns the id that a playlist has to
    // store, while the file knows songs by source id alone. If a source id is listed twice, the id
    // returned last stays in the map.
    QHash<QString, QString> idsBySource;
    for (const QJsonValue& value : seed.value(QStringLiteral("songs")).toArray()) {
        const QJsonObject entry = value.toObject();
        FakeSong song;
        song.sourceId = entry.value(QStringLiteral("sourceId")).toString();
        song.members = entry.value(QStringLiteral("members")).toObject();
        // A missing or non-numeric member reads as 0, so a seed entry may leave out its counts and
        // size.
        song.playCount = entry.value(QStringLiteral("playCount")).toInteger();
        song.externalPlayCount = entry.value(QStringLiteral("externalPlayCount")).toInteger();
        song.sizeBytes = entry.value(QStringLiteral("sizeBytes")).toInteger();
        idsBySource.insert(song.sourceId, phone.seedSong(song));
    }
    for (const QJsonValue& value : seed.value(QStringLiteral("playlists")).toArray()) {
        const QJsonObject entry = value.toObject();
        FakePlaylist playlist;
        playlist.name = entry.value(QStringLiteral("name")).toString();
        playlist.isSmart = entry.value(QStringLiteral("isSmart")).toBool();
        // Song order in the file is kept. A source id that no song entry named yields an empty
        // song id, which still takes its place in the list.
        for (const QJsonValue& id : entry.value(QStringLiteral("sourceIds")).toArray())
            playlist.songIds.append(idsBySource.value(id.toString()));
        phone.seedPlaylist(playlist);
    }
    return true;
}

} // namespace

// Sets up in a fixed order: listen, set the capacity, seed, announce the ports, run the event
// loop, sum up. A failed listen or an unreadable seed file returns 1 before the ports are printed,
// so a caller waiting on stdout gets either that line or the end of output.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption httpPort("http-port", "HTTP port (0: any).", "port", "0");
    const QCommandLineOption udpPort("udp-port", "Discovery port (0: any).", "port", "0");
    const QCommandLineOption bind("bind", "Loopback address to listen on.", "address", "127.0.0.1");
    const QCommandLineOption pin("pin", "PIN.", "pin", "4711");
    const QCommandLineOption deviceId("device-id", "Device id.", "id", "fake-phone-1");
    const QCommandLineOption appName("app-name", "App name.", "name", "Zorviks Pocket Studio");
    const QCommandLineOption autoApprove("auto-approve", "Approve pairings after n polls.", "n", "-1");
    const QCommandLineOption sink("sink", "Count and hash uploads instead of storing them.");
    const QCommandLineOption noHash("sink-no-hash", "In sink mode, count only.");
    const QCommandLineOption store("store", "Folder for uploaded files.", "folder");
    const QCommandLineOption capacity("capacity", "Storage capacity in bytes.", "bytes");
    const QCommandLineOption seedLocal("seed-local", "Seed n local songs of the phone.", "n", "0");
    const QCommandLineOption maxSeconds("max-seconds", "Exit after this many seconds.", "s", "1800");
    const QCommandLineOption seedFile("seed", "Seed songs and playlists from a JSON file.", "file");
    parser.addOptions({httpPort, udpPort, bind, pin, deviceId, appName, autoApprove, sink, noHash, store,
                       capacity, seedLocal, maxSeconds, seedFile});
    // process() ends the program itself on --help or an unknown option, so the code below sees
    // only declared options. Values are still plain text: a number that does not parse becomes 0.
    parser.process(application);

    FakePhoneOptions options;
    options.address = QHostAddress(parser.value(bind));
    options.httpPort = static_cast<quint16>(parser.value(httpPort).toUInt());
    options.udpPort = static_cast<quint16>(parser.value(udpPort).toUInt());
    options.pin = parser.value(pin);
    options.deviceId = parser.value(deviceId);
    options.appName = parser.value(appName);
    options.autoApproveAfterPolls = parser.value(autoApprove).toInt();
    options.sink = parser.isSet(sink);
    // The switch is negative and the field positive, hence the inversion: without --sink-no-hash
    // the hash stays on.
    options.sinkHash = !parser.isSet(noHash);
    options.storeFolder = parser.value(store);
    // The summary below needs only requestCount(), not the list behind requests(), which would
    // keep headers and JSON bodies in memory for the whole run.
    options.recordRequests = false;

    FakePhone phone;
    const auto ports = phone.start(options);
    if (!ports) {
        std::fprintf(stderr, "fake_phone: cannot listen on %s\n", qPrintable(parser.value(bind)));
        return 1;
    }
    // Without this check a missing option would parse as a capacity of 0 bytes instead of leaving
    // it unset.
    if (parser.isSet(capacity))
        phone.setCapacity(parser.value(capacity).toLongLong());
    // Counting starts at 1: --seed-local 3 gives local:1, local:2 and local:3 at 4,000,000 bytes
    // each. Zero or a negative number seeds nothing.
    for (int i = 1; i <= parser.value(seedLocal).toInt(); ++i) {
        FakeSong song;
        song.sourceId = QStringLiteral("local:%1").arg(i);
        song.members = {{QStringLiteral("title"), QStringLiteral("Handy-Titel %1").arg(i)},
                        {QStringLiteral("artist"), QStringLiteral("Handy")}};
        song.sizeBytes = 4'000'000;
        phone.seedSong(song);
    }
    if (parser.isSet(seedFile) && !seedFromFile(phone, parser.value(seedFile))) {
        std::fprintf(stderr, "fake_phone: cannot read the seed file %s\n", qPrintable(parser.value(seedFile)));
        return 1;
    }

    // These are the ports from start(), not the ones asked for: with the default 0 the caller can
    // learn the real port only from here.
    const QJsonObject listening{{QStringLiteral("httpPort"), ports->http},
                                {QStringLiteral("udpPort"), ports->udp},
                                {QStringLiteral("deviceId"), options.deviceId},
                                {QStringLiteral("pin"), options.pin}};
    std::printf("%s\n", QJsonDocument(listening).toJson(QJsonDocument::Compact).constData());
    // Stdout to a pipe is block-buffered, so without the flush the line would sit in the buffer
    // while the event loop runs.
    std::fflush(stdout);

#ifndef Q_OS_WIN
    // Ties the program's life to its parent: when the parent ends or closes the pipe, stdin
    // reports end of file. On Windows this part is left out and the timer below does the ending.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&input] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Input itself is read and dropped; 0 means end of file and a negative result an error,
        // and both end the run. The notifier is switched off first because a descriptor at end of
        // file stays readable and would fire again.
        if (got <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
#endif
    // The timer counts in milliseconds: 1800 seconds become 1,800,000. The product is an int,
    // which holds up to 2,147,483 seconds; 0 quits as soon as the loop runs.
    QTimer::singleShot(parser.value(maxSeconds).toInt() * 1000, &application, &QCoreApplication::quit);
    const int code = application.exec();

    const QJsonObject summary{{QStringLiteral("requests"), phone.requestCount()},
                              {QStringLiteral("songs"), static_cast<qint64>(phone.songs().size())},
                              {QStringLiteral("uploadedBytes"), phone.uploadedBytes()},
                              {QStringLiteral("abortedUploads"), phone.abortedUploads()},
                              {QStringLiteral("maxConnections"), phone.maxConnections()},
                              {QStringLiteral("maxConcurrentUploads"), phone.maxConcurrentUploads()},
                              {QStringLiteral("violations"), static_cast<qint64>(phone.violations().size())}};
    std::printf("%s\n", QJsonDocument(summary).toJson(QJsonDocument::Compact).constData());
    // Violations go to stderr so that stdout stays at two JSON lines. They do not change the exit
    // code.
    for (const QString& line : phone.violations())
        std::fprintf(stderr, "violation: %s\n", qPrintable(line));
    return code;
}
