/*
 * Uploads tracks to a FakePhone over raw sockets and checks what is stored, what is reported and
 * how much memory it takes. The tests write the request head themselves where the body is
 * streamed, cut off or interleaved with another upload, and use client.post() where it goes out
 * whole. A body is a frame, meaning the song header with its length in front followed by the
 * payload, and Content-Length covers all of it. Results are read from the reply as well as from
 * the phone's own state, since a reply can claim success while nothing was kept.
 */
#include "fake_phone.h"
#include "raw_client.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

using namespace fakephone;
using namespace fakephone::testing;

namespace {

// Reads the second field of statm, the resident pages, and takes a page as 4096 bytes. If the file
// cannot be opened the result is 0, so two such readings show no growth.
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toLongLong() * 4096;
}

// Builds the head alone, so a length can be announced before the body exists or without ever
// sending it in full. The length must include the frame's header part, not just the payload.
QByteArray trackHead(qint64 contentLength)
{
    return "POST /sync/track HTTP/1.1\r\nHost: 127.0.0.1\r\nx-zorviks-pin: 4711\r\n"
           "Content-Type: application/octet-stream\r\nContent-Length: "
        + QByteArray::number(contentLength) + "\r\n\r\n";
}

// The size goes into the song object and should equal the payload length.
QByteArray header(const QString& sourceId, qint64 size)
{
    return songObject({sourceId, QStringLiteral("C:\\Musik\\") + sourceId + QStringLiteral(".mp3"), size});
}

class FakePhoneUploadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ports = phone.start().value_or(FakePhonePorts{});
        ASSERT_NE(ports.http, 0);
        ASSERT_TRUE(client.connectTo(ports.http));
    }
    // Includes hidden files, so a leftover partial file with a leading dot would be noticed too.
    QStringList storedNames() const
    {
        return QDir(phone.storeFolder()).entryList(QDir::Files | QDir::Hidden);
    }

    FakePhone phone;
    FakePhonePorts ports;
    RawClient client;
};

// Client and phone share one process, so the client must not pile up the body either, or its own
// buffers would count as the phone's memory.
TEST_F(FakePhoneUploadTest, HundredMebibytesStoredByteForByteInLittleMemory)
{
    constexpr qint64 chunk = 1024 * 1024;
    constexpr qint64 size = 100 * chunk;
    const QByteArray head = header(QStringLiteral("big"), size);
    // An empty payload gives just the length and the song header; the payload is written behind it
    // block by block.
    const QByteArray lengthAndHeader = frame(head, {});
    client.send(trackHead(lengthAndHeader.size() + size) + lengthAndHeader);

    QByteArray block(chunk, Qt::Uninitialized);
    QCryptographicHash sent(QCryptographicHash::Sha256);
    const qint64 before = residentBytes();
    qint64 peak = before;
    qint64 written = 0;
    // qWaitFor runs the event loop between calls, which lets the sockets move data. The limit is
    // two minutes.
    const bool done = QTest::qWaitFor(
        [&] {
            // Adds a block only while less than 1 MiB is queued, so the client's queue stays below
            // 2 MiB.
            while (written < size && client.socket().bytesToWrite() < chunk) {
                // Block k starts at 7 * k % 251: block 0 at 0, block 1 at 7. As 251 is prime, the
                // 100 blocks all differ, and a lost, doubled or swapped block changes the hash.
                for (qint64 i = 0; i < chunk; ++i)
                    block[i] = char((written / chunk * 7 + i) % 251);
                sent.addData(block);
                client.socket().write(block);
                written += chunk;
            }
            peak = std::max(peak, residentBytes());
            // Finished only when the write buffer is empty too, not when the last block has been
            // queued.
            return written == size && client.socket().bytesToWrite() == 0;
        },
        120000);
    ASSERT_TRUE(done);
    const std::optional<RawReply> reply = client.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_TRUE(reply->json().value(QStringLiteral("verified")).toBool());

    QFile stored(phone.storedFilePath(QStringLiteral("big")));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.size(), size);
    QCryptographicHash kept(QCryptographicHash::Sha256);
    // Reads the file through the device in pieces, so the 100 MiB are not loaded at once.
    kept.addData(&stored);
    EXPECT_EQ(kept.result(), sent.result());
    EXPECT_LT(phone.largestBuffer(), 2 * chunk);
    // 16 MiB leaves room for other allocations but is far below the 100 MiB that holding the whole
    // body would take.
    EXPECT_LT(peak - before, 16 * chunk) << "resident memory rose by " << (peak - before) / chunk << " MiB";
    EXPECT_EQ(phone.violations(), QStringList());
}

struct CutCase {
    const char* name;
    std::optional<FakeFault::Kind> fault; // none: the client cuts
};

// Test names carry the case name; the listing shows it instead of raw bytes.
void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

class CutUploadTest : public FakePhoneUploadTest, public ::testing::WithParamInterface<CutCase> {};

// The full 4 MiB are announced, but the transfer breaks off after about 300 KiB, either by the
// client or by an injected fault.
TEST_P(CutUploadTest, StoresNothing)
{
    constexpr qint64 size = 4 * 1024 * 1024;
    constexpr qint64 cutAfter = 300 * 1024;
    if (GetParam().fault)
        phone.inject(QStringLiteral("/sync/track"), FakeFault::of(*GetParam().fault, 0, cutAfter));
    const QByteArray start = frame(header(QStringLiteral("cut"), size), {});
    client.send(trackHead(start.size() + size) + start);
    const QByteArray payload(size, 'x');
    if (GetParam().fault) {
        client.send(payload);
        EXPECT_TRUE(client.waitClosed());
    } else {
        client.send(payload.left(cutAfter));
        // Waits until the phone has counted 307200 bytes, so that abort() hits an upload in
        // progress and not one that has yet to begin.
        ASSERT_TRUE(QTest::qWaitFor([&] { return phone.uploadedBytes() >= cutAfter; }, waitMs));
        client.socket().abort();
    }
    // The phone notices the break only later, so the store may be inspected once the abort has
    // been counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone.abortedUploads() == 1; }, waitMs));
    EXPECT_FALSE(phone.song(QStringLiteral("cut")));
    EXPECT_EQ(storedNames(), QStringList());

    // The phone keeps serving.
    RawClient next;
    ASSERT_TRUE(next.connectTo(ports.http));
    EXPECT_EQ(next.get("/sync/status").json().value(QStringLiteral("tracks")).toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutUploadTest,
                         ::testing::Values(CutCase{"clientLeaves", std::nullopt},
                                           CutCase{"phoneCloses", FakeFault::Kind::CloseAfterBytes},
                                           CutCase{"phoneResets", FakeFault::Kind::ResetAfterBytes}),
                         [](const auto& info) { return std::string(info.param.name); });

// ok and kept are separate because they can differ: skipped replies with ok although the song is
// not stored.
struct ReplyFaultCase {
    const char* name;
    FakeFault::Kind fault;
    // With nullptr the test demands that "verified" is absent from the reply, not merely false.
    const char* member; // true in the reply, or nullptr
    bool ok;
    bool kept;
};

void PrintTo(const ReplyFaultCase& c, std::ostream* out)
{
    *out << c.name;
}

class TrackReplyFaultTest : public FakePhoneUploadTest, public ::testing::WithParamInterface<ReplyFaultCase> {};

TEST_P(TrackReplyFaultTest, RepliesAsInjected)
{
    const ReplyFaultCase& c = GetParam();
    phone.inject(QStringLiteral("/sync/track"), FakeFault::of(c.fault, 0, 512));
    const QByteArray payload(20 * 1024, 'p');
    const RawReply reply = client.post("/sync/track", frame(header(QStringLiteral("f"), payload.size()), payload),
                                       pinHeaders, "application/octet-stream");
    EXPECT_EQ(reply.json().value(QStringLiteral("ok")).toBool(), c.ok);
    if (c.member)
        EXPECT_TRUE(reply.json().value(QLatin1String(c.member)).toBool());
    else
        EXPECT_FALSE(reply.json().contains(QStringLiteral("verified")));
    EXPECT_EQ(phone.song(QStringLiteral("f")).has_value(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackReplyFaultTest,
    ::testing::Values(ReplyFaultCase{"noVerified", FakeFault::Kind::NoVerified, nullptr, true, true},
                      ReplyFaultCase{"okFalse", FakeFault::Kind::OkFalse, nullptr, false, false},
                      ReplyFaultCase{"skipped", FakeFault::Kind::Skipped, "skipped", true, false},
                      ReplyFaultCase{"slowRead", FakeFault::Kind::SlowRead, "verified", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The limit is inclusive: with a capacity of 100, a payload of 101 bytes is refused and one of 100
// fits. That the second post works on the same connection shows that the refused body was read and
// dropped.
TEST_F(FakePhoneUploadTest, FullStorageDropsTheBodyAndKeepsTheConnection)
{
    phone.setCapacity(100);
    const QByteArray payload(101, 'z');
    const RawReply full = client.post("/sync/track", frame(header(QStringLiteral("z"), payload.size()), payload),
                                      pinHeaders, "application/octet-stream");
    EXPECT_EQ(full.status, 507);
    EXPECT_EQ(full.error(), QStringLiteral("Nicht genug Speicher auf dem Handy."));
    const QByteArray fits(100, 'z');
    EXPECT_EQ(client.post("/sync/track", frame(header(QStringLiteral("y"), fits.size()), fits), pinHeaders,
                          "application/octet-stream")
                  .status,
              200);
    // Exactly 0 also means that the refused upload used up no space.
    EXPECT_EQ(phone.freeBytes(), 0);

    // Lifts the capacity, so the next 507 can come only from the injected fault.
    phone.setCapacity(std::nullopt);
    // Requests made before the injection count as well: two uploads have already gone to this
    // path, so 3 means the very next one.
    phone.inject(QStringLiteral("/sync/track"), FakeFault::of(FakeFault::Kind::FullStorage), 3);
    EXPECT_EQ(client.post("/sync/track", frame(header(QStringLiteral("x"), 1), "1"), pinHeaders,
                          "application/octet-stream")
                  .status,
              507);
    EXPECT_EQ(storedNames().size(), 1);
}

TEST_F(FakePhoneUploadTest, UploadsAboveTheLimitAreAViolation)
{
    phone.setUploadLimit(1);
    // A connection carries one upload at a time, so overlapping uploads need a second one.
    RawClient second;
    ASSERT_TRUE(second.connectTo(ports.http));
    const QByteArray payload(1000, 'u');
    const QByteArray first = frame(header(QStringLiteral("u1"), payload.size()), payload);
    const QByteArray other = frame(header(QStringLiteral("u2"), payload.size()), payload);
    // Both heads and half the bodies first, so both uploads are in flight at once.
    client.send(trackHead(first.size()) + first.left(600));
    second.send(trackHead(other.size()) + other.left(600));
    // The rest of the bodies may go out only after both uploads have been seen together, or the
    // first could finish before the second begins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone.maxConcurrentUploads() == 2; }, waitMs));
    client.send(first.mid(600));
    second.send(other.mid(600));
    // Going over the limit is recorded but not refused, so both uploads succeed.
    EXPECT_EQ(client.reply()->status, 200);
    EXPECT_EQ(second.reply()->status, 200);
    ASSERT_EQ(phone.violations().size(), 1);
    EXPECT_TRUE(phone.violations()[0].contains(QStringLiteral("limit 1")));
    EXPECT_EQ(phone.maxConnections(), 2);
}

TEST_F(FakePhoneUploadTest, SinkModeKeepsSizeAndHash)
{
    // A phone of its own, because the fixture's phone is already running with the default options.
    FakePhone sink;
    FakePhoneOptions options;
    options.sink = true;
    options.udp = false;
    const auto sinkPorts = sink.start(options);
    ASSERT_TRUE(sinkPorts);
    RawClient raw;
    ASSERT_TRUE(raw.connectTo(sinkPorts->http));
    const QByteArray payload(70000, 's');
    EXPECT_EQ(raw.post("/sync/track", frame(header(QStringLiteral("s"), payload.size()), payload), pinHeaders,
                       "application/octet-stream")
                  .status,
              200);
    // Size and hash must match the payload although the file path is empty, so the hash has to be
    // taken from the data as it arrives.
    const FakeSong song = sink.song(QStringLiteral("s")).value();
    EXPECT_EQ(song.sizeBytes, payload.size());
    EXPECT_EQ(song.sha256, QCryptographicHash::hash(payload, QCryptographicHash::Sha256));
    EXPECT_TRUE(song.filePath.isEmpty());
}

} // namespace
