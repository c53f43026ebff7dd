/*
 * Runs the update check of a page state against a local HTTPS server and looks at what the user
 * sees, what is stored and what is logged. The fixture lets the start-up check finish, then points
 * the endpoint at its server; a test sets a reply, runs a check and compares the snack bars, the
 * time of the last check and the state file. Checks that must be seen half-way are held open by a
 * reply without a head or by the offer dialog. The endpoint override is global to the process, so
 * it is put back to a dead port after each test.
 */
#include "maintenance/maintenance_state.h"
#include "maintenance/update_dialog.h"
#include "maintenance/update_endpoint.h"
#include "maintenance/update_service.h"
#include "maintenance/update_storage.h"
#include "shell/sync_page_state.h"
#include "support/fake_web_service.h"
#include "support/local_update_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUrl>

using app::MaintenanceState;
using app::SyncPageState;
using app::UpdateService;
using testing_support::LocalUpdateServer;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

const QString kPath = QStringLiteral("/zorviks_music_sync_update/latest.json");
const QString kUpToDate = QStringLiteral("Zorvik's Music Player ist auf dem neuesten Stand.");
const QString kFailed = QStringLiteral("Nach Updates konnte nicht gesucht werden: ");

QByteArray manifestJson(const char* version)
{
    // The version is put in unescaped, so it must not contain quotes or backslashes. An empty one
    // gives a valid manifest with an empty version, which a test below uses.
    return QByteArray(R"({"version":")") + version + R"(","packageUrl":"https://example.invalid/p.zip"})";
}

// Sends checks to a loopback port on which nobody listens, so they are refused at once and no test
// reaches the real host.
void pointAtNothing()
{
    const QUrl dead(testing_support::unusedLoopbackUrl());
    app::setUpdateEndpointOverride(QStringLiteral("127.0.0.1"), dead.port(), {});
}

} // namespace

TEST(UpdateVersion, ComparesPieceByPieceAgainstTheBuiltInVersion)
{
    for (const char* older : {"1.5.99", "1.5.99+5", "1.5.99.0", "1.5.98", "1.4.200", "v2.0", "", "1.5.99+7.0", "+1.5.100"})
        EXPECT_FALSE(UpdateService::isNewer(QString::fromUtf8(older))) << older;
    for (const char* newer : {"1.5.99.1", "1.5.100", "1.6", "2", "2.0-beta", " 2 .0"})
        EXPECT_TRUE(UpdateService::isNewer(QString::fromUtf8(newer))) << newer;
}

TEST(UpdateVersion, TheManifestRequestIsFixedButItsHost)
{
    // Both overrides have to go first, otherwise the request would show the test's limits and host
    // instead of the built-in ones.
    app::setUpdateStallTimeoutOverride(std::nullopt);
    app::clearUpdateEndpointOverride();
    const app::HttpClientRequest request = UpdateService::manifestRequest();
    // The request is only built, not sent, and is already held by value, so the endpoint can go
    // back to the dead port before the comparisons.
    pointAtNothing();
    EXPECT_EQ(request.url.toString(), QStringLiteral("https://updates.zorvik.invalid/zorviks_music_sync_update/latest.json"));
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.connectTimeout, std::chrono::seconds(12));
    EXPECT_EQ(request.headTimeout, std::chrono::seconds(20));
    EXPECT_EQ(request.maxBodyBytes, 1024 * 1024);
    EXPECT_EQ(request.peer, QStringLiteral("Update-Server"));
    EXPECT_TRUE(request.caCertificates.isEmpty());
}

// A started page state whose silent start-up check is over, then pointed at a local
// update server with a fresh application-support folder.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The local server speaks HTTPS, so without its authority the tests would fail for a
        // reason that has nothing to do with the check.
        ASSERT_FALSE(LocalUpdateServer::certificateAuthority().isEmpty()) << "openssl made no certificate";
        page_ = std::make_unique<SyncPageState>();
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_.append(text); });
        ASSERT_TRUE(testing_support::startPageState(*page_));
        // A check started while another runs is ignored, so the silent one from the start must be
        // over before a test starts its own. It must also end before the endpoint changes, or it
        // would ask the test's server.
        ASSERT_TRUE(waitUntil([&] { return !maintenance().checkingForUpdates; }));
        // Taken after the start, whose own lines do not matter; the tests compare with it to show
        // that a check adds nothing to the log.
        logLines_ = page_->logLines().size();
        app::setUpdateEndpointOverride(QStringLiteral("127.0.0.1"), server_.port(),
                                       LocalUpdateServer::certificateAuthority());
    }

    void TearDown() override
    {
        // The server ends with the fixture, so the endpoint must no longer name its port when the
        // next page state starts its silent check.
        pointAtNothing();
        app::setUpdateStallTimeoutOverride(std::nullopt);
    }

    MaintenanceState& maintenance() { return page_->maintenance(); }
    QString stateFile() const { return app::UpdateStorage::file(QStringLiteral("update_state.json")); }

    // Runs a check to its end; the snack bars it showed.
    QStringList check(bool manual)
    {
        // Only the texts of this run are returned, not those of an earlier check in the same test.
        snacks_.clear();
        runTask(maintenance().checkForUpdates(manual), 30000);
        // Lets events that are still queued when the task ends be delivered before the snack bars
        // are read.
        QCoreApplication::processEvents();
        EXPECT_FALSE(maintenance().checkingForUpdates);
        return snacks_;
    }

    void serve(LocalUpdateServer::Reply reply) { server_.setReply(kPath, std::move(reply)); }

    // Members are destroyed in reverse order: the page state goes before the server and the
    // support folder that it uses.
    testing_support::FreshAppSupportFolder folder_;
    LocalUpdateServer server_;
    std::unique_ptr<SyncPageState> page_;
    QStringList snacks_;
    qsizetype logLines_ = 0;
};

TEST_F(UpdateCheck, ANewerVersionGoesToTheOfferSilently)
{
    // With the clock fixed, the stored time can be compared to the millisecond: 14:07:12.345 UTC
    // becomes 2026-03-05T14:07:12.345Z.
    page_->clock().setNow(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 12, 345), Qt::UTC));
    serve({200, manifestJson("1.6.0")});
    snacks_.clear();
    bool done = false;
    // The state comes in as parameters rather than captures, because a coroutine keeps its
    // parameters in its frame while it is suspended.
    auto run = [](MaintenanceState& m, bool& finished) -> QCoro::Task<> {
        auto checking = m.checkForUpdates(true);
        co_await checking;
        finished = true;
    };
    // The task starts running at the call and is kept in a variable, since the test has to act on
    // the dialog while the check is still waiting.
    auto running = run(maintenance(), done);
    // The offer is open while the check waits; closing it ends the check.
    app::UpdateDialog* offer = nullptr;
    // The check opens the dialog itself and hands out no pointer, so it is looked for among the
    // visible top-level windows.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<app::UpdateDialog*>(widget); dialog && dialog->isVisible())
                offer = dialog;
        }
        return offer != nullptr;
    }, 30000));
    EXPECT_TRUE(maintenance().checkingForUpdates);
    offer->reject();
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_FALSE(maintenance().checkingForUpdates);
    EXPECT_EQ(snacks_, QStringList());
    EXPECT_EQ(server_.requests(kPath), 1);
    EXPECT_EQ(maintenance().lastUpdateCheckAt, QStringLiteral("2026-03-05T14:07:12.345Z"));
    QFile state(stateFile());
    ASSERT_TRUE(state.open(QIODevice::ReadOnly));
    // The whole file is compared, so a further key or a different spacing would fail here too.
    EXPECT_EQ(state.readAll(), QByteArray(R"({"lastCheckedAt":"2026-03-05T14:07:12.345Z"})"));
    EXPECT_EQ(runTask(app::UpdateStorage::lastUpdateCheck()), QStringLiteral("2026-03-05T14:07:12.345Z"));
}

TEST_F(UpdateCheck, NoNewerVersionOrNoManifestCountsAsACheck)
{
    // An older or equal version, a list, an object without a version and an empty version: all are
    // valid JSON that offers nothing newer, which is no failure.
    for (const QByteArray& body : {manifestJson("1.5.99"), QByteArray("[1,2]"), QByteArray("{}"), manifestJson("")}) {
        page_->clock().setNow(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
        // The clock stands still, so a time left from the previous round would look right;
        // clearing it shows that this check wrote it.
        maintenance().lastUpdateCheckAt.clear();
        serve({200, body});
        EXPECT_EQ(check(true), QStringList{kUpToDate}) << body.constData();
        EXPECT_EQ(maintenance().lastUpdateCheckAt, QStringLiteral("2026-01-02T03:04:05.000Z")) << body.constData();
        // The silent check marks it the same, and says nothing.
        maintenance().lastUpdateCheckAt.clear();
        EXPECT_EQ(check(false), QStringList()) << body.constData();
        EXPECT_EQ(maintenance().lastUpdateCheckAt, QStringLiteral("2026-01-02T03:04:05.000Z")) << body.constData();
    }
    EXPECT_EQ(page_->logLines().size(), logLines_);
}

TEST_F(UpdateCheck, FailuresLeaveTheStateAndAreReportedOnlyWhenAsked)
{
    struct Case {
        const char* name;
        LocalUpdateServer::Reply reply;
        QString text; // after the prefix; empty: only the prefix is checked
        bool shortStall = false; // the limit without a byte cut to 0,3 s: a silent server
    };
    // Three replies that break off at different points: after the head, before the head, and after
    // five bytes with the connection closed.
    LocalUpdateServer::Reply stalled{200, manifestJson("1.6.0")};
    stalled.stallAfterHead = true;
    LocalUpdateServer::Reply headless{200, manifestJson("1.6.0")};
    headless.holdHead = true;
    LocalUpdateServer::Reply cut{200, manifestJson("1.6.0")};
    cut.closeAfterBytes = 5;
    // The expected text names the 302 itself, so the redirect is reported as an answer and not
    // followed to its target.
    LocalUpdateServer::Reply moved{302, {}};
    moved.headers = {{"Location", "https://127.0.0.1:1/elsewhere"}};
    LocalUpdateServer::Reply huge{200, {}};
    // One byte over the limit of 1 MiB: 1,048,577 against 1,048,576.
    huge.generatedLength = 1024 * 1024 + 1;
    // The same size without an announced length, so the excess can only be noticed while the body
    // arrives.
    LocalUpdateServer::Reply hugeWithoutLength = huge;
    hugeWithoutLength.contentLength = false;
    // Version 9 in the schemaVersion case would be newer than the built-in one; the text "2" in
    // place of a number makes the whole manifest a failure rather than an offer.
    const std::vector<Case> cases = {
        {"404", {404, "{}"}, QStringLiteral("Update-Server antwortet mit 404.")},
        {"302", moved, QStringLiteral("Update-Server antwortet mit 302.")},
        {"not UTF-8", {200, "{\"version\":\"\xff\"}"}, QStringLiteral("Die Antwort des Update-Servers ist kein gültiges UTF-8.")},
        {"not JSON", {200, "<html>"}, {}},
        {"schemaVersion text", {200, R"({"version":"9","packageUrl":"u","dataMigration":{"schemaVersion":"2"}})"}, {}},
        {"too large", huge, QStringLiteral("Die Antwort vom Update-Server ist zu groß.")},
        {"too large, no length", hugeWithoutLength, QStringLiteral("Die Antwort vom Update-Server ist zu groß.")},
        {"no head", headless, QStringLiteral("Zeitüberschreitung: keine Antwort vom Update-Server nach 0,3 s"), true},
        {"stalled body", stalled, QStringLiteral("Zeitüberschreitung: die Antwort vom Update-Server stockt seit 0,3 s"), true},
        {"cut body", cut, {}},
    };
    for (const Case& c : cases) {
        // A known old time, so that a failed check that marked itself as done would show.
        maintenance().lastUpdateCheckAt = QStringLiteral("2020-01-01T00:00:00.000Z");
        serve(c.reply);
        // 300 ms appear as 0,3 s in the two timeout texts. The other cases go back to the built-in
        // limit, so a slow machine does not turn them into timeouts.
        app::setUpdateStallTimeoutOverride(c.shortStall ? std::optional(std::chrono::milliseconds(300)) : std::nullopt);
        const QStringList manual = check(true);
        // Must stop the test when the list is empty, because the first entry is read next.
        ASSERT_EQ(manual.size(), 1) << c.name;
        EXPECT_TRUE(manual[0].startsWith(kFailed)) << c.name << " " << manual[0].toStdString();
        if (!c.text.isEmpty())
            EXPECT_EQ(manual[0], kFailed + c.text) << c.name;
        EXPECT_FALSE(manual[0].contains(QStringLiteral("Exception"))) << c.name;
        // The silent check meets the same reply and fails as well, but shows nothing.
        EXPECT_EQ(check(false), QStringList()) << c.name;
        EXPECT_EQ(maintenance().lastUpdateCheckAt, QStringLiteral("2020-01-01T00:00:00.000Z")) << c.name;
        EXPECT_FALSE(QFile::exists(stateFile())) << c.name;
        // Only after both checks, since the silent one needs the held reply too; the next case
        // then starts without waiting requests.
        server_.releaseHeads();
    }
    EXPECT_EQ(page_->logLines().size(), logLines_);
}

TEST_F(UpdateCheck, ARefusedConnectionAndAnUntrustedServer)
{
    // The manifest itself is fine, so the failure below can only come from the connection.
    serve({200, manifestJson("1.5.99")});
    // Without the test authority the server's certificate is not trusted: the scheme is HTTPS.
    app::setUpdateEndpointOverride(QStringLiteral("127.0.0.1"), server_.port(), {});
    QStringList untrusted = check(true);
    ASSERT_EQ(untrusted.size(), 1);
    EXPECT_TRUE(untrusted[0].startsWith(kFailed)) << untrusted[0].toStdString();
    // The prefix alone is not enough: a reason has to follow it. Its wording comes from the TLS
    // side and is left open.
    EXPECT_NE(untrusted[0], kFailed);
    pointAtNothing();
    const QStringList refused = check(true);
    ASSERT_EQ(refused.size(), 1);
    EXPECT_TRUE(refused[0].startsWith(kFailed));
    EXPECT_EQ(check(false), QStringList());
    EXPECT_TRUE(maintenance().lastUpdateCheckAt.isEmpty());
    EXPECT_EQ(page_->logLines().size(), logLines_);
}

TEST_F(UpdateCheck, AStateFileThatCannotBeWrittenFailsTheCheck)
{
    // A folder in the file's place.
    ASSERT_TRUE(QDir().mkpath(stateFile()));
    serve({200, manifestJson("1.5.99")});
    // The answer is good and only saving fails, so the time in memory must stay at this value too
    // instead of running ahead of the file.
    maintenance().lastUpdateCheckAt = QStringLiteral("2020-01-01T00:00:00.000Z");
    const QStringList manual = check(true);
    ASSERT_EQ(manual.size(), 1);
    EXPECT_TRUE(manual[0].startsWith(kFailed + QStringLiteral("Der Zeitpunkt der Prüfung konnte nicht gespeichert werden: ")))
        << manual[0].toStdString();
    EXPECT_EQ(maintenance().lastUpdateCheckAt, QStringLiteral("2020-01-01T00:00:00.000Z"));
}

TEST_F(UpdateCheck, ASecondCheckWhileOneRunsIsIgnored)
{
    LocalUpdateServer::Reply held{200, manifestJson("1.5.99")};
    held.holdHead = true;
    serve(held);
    snacks_.clear();
    bool firstDone = false;
    auto first = [](MaintenanceState& m, bool& done) -> QCoro::Task<> {
        co_await m.checkForUpdates(true);
        done = true;
    };
    auto running = first(maintenance(), firstDone);
    // One held head means that the first request has reached the server and the check is really
    // waiting for its answer.
    ASSERT_TRUE(waitUntil([&] { return server_.heldHeads() == 1; }, 30000));
    EXPECT_TRUE(maintenance().checkingForUpdates);
    // Returns while the first is still held. The flag belongs to the first check and must not be
    // cleared by the second.
    runTask(maintenance().checkForUpdates(true));
    EXPECT_TRUE(maintenance().checkingForUpdates);
    server_.releaseHeads();
    ASSERT_TRUE(waitUntil([&] { return firstDone; }, 30000));
    // A single request and a single snack bar show that the second call neither asked the server
    // nor reported anything.
    EXPECT_EQ(server_.requests(kPath), 1);
    EXPECT_EQ(snacks_, QStringList{kUpToDate});
    EXPECT_FALSE(maintenance().checkingForUpdates);
}

TEST_F(UpdateCheck, AMissingOrMalformedStateFileGivesNoTime)
{
    // In order: a list as root, a missing key, a null time, bytes that are not UTF-8, and JSON
    // that breaks off.
    const QList<QByteArray> contents = {"[]", "{}", "{\"lastCheckedAt\":null}", "\xff\xfe", "{\"lastCheckedAt\":"};
    // Loading has to replace this value; were it merely left alone on an error, the old text would
    // remain. No state file exists yet in the fresh folder.
    maintenance().lastUpdateCheckAt = QStringLiteral("stale");
    runTask(maintenance().loadUpdateState());
    EXPECT_EQ(maintenance().lastUpdateCheckAt, QString()) << "missing";
    for (const QByteArray& content : contents) {
        testing_support::writeFile(stateFile(), content);
        maintenance().lastUpdateCheckAt = QStringLiteral("stale");
        runTask(maintenance().loadUpdateState());
        EXPECT_EQ(maintenance().lastUpdateCheckAt, QString()) << content.constData();
    }
    testing_support::writeFile(stateFile(), R"({"lastCheckedAt":"2026-03-05T14:07:12.345Z"})");
    runTask(maintenance().loadUpdateState());
    EXPECT_EQ(maintenance().lastUpdateCheckAt, QStringLiteral("2026-03-05T14:07:12.345Z"));
    EXPECT_EQ(page_->logLines().size(), logLines_);
}

TEST_F(UpdateCheck, ACheckEndsAtItsDeadlineOrAtTheStopAndANewOneCanStart)
{
    LocalUpdateServer::Reply held{200, manifestJson("1.5.99")};
    held.holdHead = true;
    serve(held);
    // The deadline comes first, then the stop. That the second round can start shows that the
    // first left nothing blocking.
    for (const bool byStop : {false, true}) {
        snacks_.clear();
        const QString before = maintenance().lastUpdateCheckAt;
        bool done = false;
        auto run = [](MaintenanceState& m, bool& finished) -> QCoro::Task<> {
            co_await m.checkForUpdates(true);
            finished = true;
        };
        auto running = run(maintenance(), done);
        ASSERT_TRUE(waitUntil([&] { return server_.heldHeads() == 1; }, 30000)) << byStop;
        EXPECT_TRUE(maintenance().updateCheckWaiting());
        ASSERT_TRUE(maintenance().updateCheckDeadline.isActive());
        // The timer is fired by hand, so the test does not wait out the 45 seconds named in the
        // message.
        if (byStop)
            maintenance().stopUpdateCheck();
        else
            testing_support::fireTimer(maintenance().updateCheckDeadline);
        ASSERT_TRUE(waitUntil([&] { return done; }, 30000)) << byStop;
        QCoreApplication::processEvents();
        EXPECT_FALSE(maintenance().checkingForUpdates);
        EXPECT_FALSE(maintenance().updateCheckWaiting());
        EXPECT_FALSE(maintenance().updateCheckDeadline.isActive());
        EXPECT_EQ(maintenance().lastUpdateCheckAt, before);
        // A stop is the user's own: nothing to report. The deadline names itself.
        if (byStop)
            EXPECT_EQ(snacks_, QStringList()) << byStop;
        else
            EXPECT_EQ(snacks_, QStringList{kFailed + QStringLiteral("Zeitüberschreitung: der Update-Server hat nach 45 s "
                                                                    "nicht vollständig geantwortet.")});
        // The held reply was never sent, so the connection closes only because the ended check
        // lets go of it.
        EXPECT_TRUE(waitUntil([&] { return server_.openConnections() == 0; }, 30000)) << byStop;
        // Clears the held request, so that waiting for exactly one in the next round counts that
        // round's own.
        server_.releaseHeads();
    }
    serve({200, manifestJson("1.5.99")});
    EXPECT_EQ(check(true), QStringList{kUpToDate});
}
