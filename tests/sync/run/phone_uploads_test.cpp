// Uploads in the frame, streamed from the file, and the connection limit of a client.
#include "phone_requests_fixture.h"
#include "support/fake_phone/tests/raw_client.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

using namespace app;
using namespace phone_requests;
using fakephone::FakeFault;

namespace {

using Kind = FakeFault::Kind;

QByteArray pattern(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 131 + i / 251) & 0xFF);
    return data;
}

class PhoneUploadsTest : public PhoneRequestsTest {
protected:
    QString songFile(const QString& name, const QByteArray& content)
    {
        if (folder_.isEmpty())
            folder_ = testing_support::makeTempFolder();
        return testing_support::writeFile(QDir(folder_).filePath(name), content);
    }
    static QByteArray header(const QString& sourceId, qint64 size)
    {
        return fakephone::testing::songObject({sourceId, QStringLiteral("C:\\Musik\\") + sourceId + ".mp3", size});
    }
    std::shared_ptr<Call> upload(const QString& sourceId, const QString& path, qint64 announced)
    {
        return start(api().postTrackFile(route("/sync/track"), "4711", header(sourceId, announced), path, announced));
    }
    static bool wait(const std::shared_ptr<Call>& call)
    {
        return testing_support::waitUntil([&] { return call->done; }, 60000);
    }

    QString folder_;
};

TEST_F(PhoneUploadsTest, TheFrameIsAnnouncedAndWrittenExactly)
{
    const struct {
        const char* what;
        qint64 fileSize;
        qint64 announced; // the length read before the upload
    } cases[] = {
        {"odd size", 300001, 300001},
        {"empty file", 0, 0},
        {"grew after its length was read", 70000, 65536},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("song-%1").arg(++n);
        const QByteArray content = pattern(c.fileSize);
        const auto call = upload(id, songFile(id, content), c.announced);
        ASSERT_TRUE(wait(call));
        ASSERT_TRUE(call->reply) << call->errorText().toStdString();
        EXPECT_TRUE(call->reply->value("verified").toBool());
        const fakephone::FakeRequest request = lastRequest();
        EXPECT_EQ(request.bodyBytes, 4 + header(id, c.announced).size() + c.announced);
        EXPECT_EQ(request.header("content-type"), "application/octet-stream");
        EXPECT_EQ(request.header("connection").toLower(), "keep-alive");
        EXPECT_EQ(phone.storedFile(id), content.left(c.announced));
    }
    // The cover frame goes whole, as bytes of the default type.
    const QByteArray cover = pattern(5000);
    const QByteArray coverHeader = R"({"sourceId":"song-1","sourcePath":"C:\\Musik\\song-1.mp3","fileName":"cover.jpg"})";
    const Call stored = run(api().postBytes(route("/sync/cover"), "4711", PhoneApi::framePrefix(coverHeader) + cover));
    ASSERT_TRUE(stored.reply) << stored.errorText().toStdString();
    EXPECT_TRUE(stored.reply->value("stored").toBool());
    EXPECT_EQ(phone.song("song-1")->cover, cover);
}

TEST_F(PhoneUploadsTest, AFileThatShrinksAbortsTheUploadAndThePhoneKeepsNothing)
{
    // Shorter than announced from the start.
    const auto early = upload("early", songFile("early", pattern(1000)), 4000);
    ASSERT_TRUE(wait(early));
    EXPECT_EQ(early->errorText(), "Exception: Die Datei wurde während des Sendens kürzer.");
    EXPECT_FALSE(PhoneApi::looksLikeConnectionProblem(early->error));

    // Cut while it streams: the phone reads slowly, so most of the file is still unread.
    phone.inject("/sync/track", FakeFault::of(Kind::SlowRead, 0, 64 * 1024));
    const qint64 size = 24 * 1024 * 1024;
    const QString path = songFile("cut", pattern(size));
    const auto cut = upload("cut", path, size);
    ASSERT_TRUE(testing_support::waitUntil([&] { return phone.uploadedBytes() > 0; }, 60000));
    QFile(path).resize(1024 * 1024);
    ASSERT_TRUE(wait(cut));
    EXPECT_EQ(cut->errorText(), "Exception: Die Datei wurde während des Sendens kürzer.");
    EXPECT_TRUE(testing_support::waitUntil([&] { return phone.abortedUploads() == 2; }, 30000));
    EXPECT_TRUE(phone.songs().isEmpty());
    EXPECT_TRUE(QDir(phone.storeFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // A file that is gone is a file problem, not a connection problem, and sends nothing.
    const qint64 before = phone.requestCount();
    const auto missing = upload("missing", QDir(folder_).filePath("nowhere.mp3"), 10);
    ASSERT_TRUE(wait(missing));
    EXPECT_EQ(missing->httpKind(), HttpErrorKind::file);
    EXPECT_FALSE(PhoneApi::looksLikeConnectionProblem(missing->error));
    EXPECT_EQ(phone.requestCount(), before);
}

TEST_F(PhoneUploadsTest, AnUploadResetMidwayIsSentAgainAtMostOnceThenFails)
{
    const qint64 size = 4 * 1024 * 1024;
    const QByteArray content = pattern(size);
    // Qt may send an unanswered request once more on a new connection, depending on when it
    // sees the reset: then the body is read again from its start and arrives whole.
    phone.inject("/sync/track", FakeFault::of(Kind::ResetAfterBytes, 0, 100000));
    const auto resent = upload("resent", songFile("resent", content), size);
    ASSERT_TRUE(wait(resent));
    EXPECT_EQ(phone.abortedUploads(), 1);
    if (resent->reply) {
        EXPECT_EQ(phone.storedFile("resent"), content);
    } else {
        EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(resent->error)) << resent->errorText().toStdString();
        EXPECT_FALSE(phone.song("resent"));
    }

    phone.clearFaults();
    phone.inject("/sync/track", FakeFault::of(Kind::ResetAfterBytes, 0, 100000).repeated());
    const auto reset = upload("reset", songFile("reset", content), size);
    ASSERT_TRUE(wait(reset));
    EXPECT_EQ(reset->httpKind(), HttpErrorKind::socket) << reset->errorText().toStdString();
    EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(reset->error));
    EXPECT_FALSE(phone.song("reset"));
}

class PhoneUploadLimitTest : public PhoneUploadsTest, public ::testing::WithParamInterface<int> {};

TEST_P(PhoneUploadLimitTest, EightSlowUploadsRunPAtOnceOnAtMostPConnections)
{
    const int p = GetParam();
    const auto session = HttpClient::create(p, std::chrono::seconds(600));
    api().sessionHttpClient = session;
    // What is measured is the number of connections: on a loaded machine the last of eight
    // slow uploads may wait for its connection longer than the usual limit.
    api().timeouts.postConnect = std::chrono::minutes(5);
    EXPECT_EQ(session->managerCount(), (p + 5) / 6);
    phone.setUploadLimit(p);
    phone.inject("/sync/track", FakeFault::of(Kind::SlowRead, 0, 32 * 1024).repeated());
    const qint64 size = 2 * 1024 * 1024;
    std::vector<std::shared_ptr<Call>> calls;
    for (int i = 0; i < 8; ++i) {
        const QString id = QStringLiteral("limit-%1").arg(i);
        calls.push_back(upload(id, songFile(id, pattern(size)), size));
    }
    EXPECT_EQ(session->inFlight(), p);
    EXPECT_EQ(session->queued(), 8 - p);
    for (const auto& call : calls) {
        ASSERT_TRUE(wait(call));
        EXPECT_TRUE(call->reply) << call->errorText().toStdString();
    }
    EXPECT_EQ(phone.songs().size(), 8);
    EXPECT_EQ(phone.maxConcurrentUploads(), p);
    EXPECT_LE(phone.maxConnections(), p);
}

INSTANTIATE_TEST_SUITE_P(Connections, PhoneUploadLimitTest, ::testing::Values(3, 8));

TEST_F(PhoneUploadsTest, ForceCloseFailsEveryUploadAtOnceAndEveryLaterRequest)
{
    const auto session = HttpClient::create(4, std::chrono::seconds(600));
    api().sessionHttpClient = session;
    // The phone reads none of the bodies, so all four are still in flight when the client closes.
    phone.holdUploads(true);
    const qint64 size = 8 * 1024 * 1024;
    // The files first: making one takes seconds in a sanitizer build on busy cores, and the
    // uploads' connect time-outs would run meanwhile with the event loop held.
    QStringList paths;
    for (int i = 0; i < 4; ++i)
        paths << songFile(QStringLiteral("stop-%1").arg(i), pattern(size));
    std::vector<std::shared_ptr<Call>> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(upload(QStringLiteral("stop-%1").arg(i), paths[i], size));
    ASSERT_TRUE(testing_support::waitUntil([&] { return phone.maxConcurrentUploads() == 4; }, 60000));
    ASSERT_EQ(api().activeHttpClient.lock(), session);

    api().activeHttpClient.lock()->forceClose();
    EXPECT_EQ(session->inFlight(), 0);
    // One turn of the event loop ends all four.
    QCoreApplication::processEvents();
    for (const auto& call : calls) {
        EXPECT_TRUE(call->done);
        EXPECT_EQ(call->httpKind(), HttpErrorKind::closed) << call->errorText().toStdString();
        EXPECT_TRUE(PhoneApi::looksLikeConnectionProblem(call->error));
    }
    const qint64 before = phone.requestCount();
    const Call later = run(api().postJson(route("/sync/metadata"), "4711", R"({"tracks":[]})"));
    EXPECT_EQ(later.httpKind(), HttpErrorKind::closed);
    EXPECT_EQ(phone.requestCount(), before);
    // Released, it reads what was sent before the close and then meets each connection's end.
    phone.holdUploads(false);
    EXPECT_TRUE(testing_support::waitUntil([&] { return phone.abortedUploads() == 4; }, 30000));
    EXPECT_TRUE(testing_support::waitUntil([&] { return phone.openConnections() == 0; }, 30000));
    EXPECT_TRUE(phone.songs().isEmpty());
}

} // namespace
