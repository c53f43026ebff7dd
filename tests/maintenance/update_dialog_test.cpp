/*
 * Drives the update dialog through download, snapshot and installation, partly through its public
 * fields and partly through the widgets it shows. The package comes from a local plain HTTP
 * server, while ending the process and starting the updater are replaced by recorders, so an
 * installation can run to its end inside the test. A test builds a manifest, lets the fixture
 * serve its package with a matching hash and then runs the dialog's tasks. The last tests close
 * the dialog or the program in the middle of a download and look for what is left over.
 */
#include "core/platform/platform_process.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/update_dialog.h"
#include "maintenance/update_endpoint.h"
#include "maintenance/update_service.h"
#include "shell/sync_page_state.h"
#include "support/fake_web_service.h"
#include "support/local_update_server.h"
#include "support/test_support.h"

#include "product_identity.h"

#include <gtest/gtest.h>

#include <QDir>

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

using app::UpdateDialog;
using app::UpdateManifest;
using testing_support::LocalUpdateServer;
using testing_support::runTask;
using testing_support::waitUntil;

namespace {

// Gives a manifest whose package address leads nowhere useful; tests that download pass it through
// serving() first, which replaces the address and adds the hash.
UpdateManifest offered(qint64 schemaVersion, bool requiresBackup, const QString& message = {})
{
    UpdateManifest m;
    m.version = QStringLiteral("1.6.0");
    m.packageUrl = QStringLiteral("http://127.0.0.1:1/p.zip");
    m.schemaVersion = schemaVersion;
    m.requiresBackup = requiresBackup;
    m.message = message;
    return m;
}

// Finds a widget by its object name, at any depth; null when there is none of that name and type.
template<typename T>
T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QString::fromLatin1(name));
}

// Visibility is asked relative to the parent, so it tells what the dialog chose to show even if
// the dialog itself is not on screen. A missing widget counts as not shown.
bool shown(QWidget* parent, const char* name)
{
    QWidget* widget = child<QWidget>(parent, name);
    return widget && widget->isVisibleTo(parent);
}

} // namespace

TEST(UpdateDialogText, NoticeAndProgress)
{
    // Schema 1 gives no notice even when a backup is required. From 2 on the standard text
    // appears, with the request for a backup only if one is required, and a message of the
    // manifest replaces it entirely.
    EXPECT_EQ(UpdateDialog::noticeText(offered(1, true)), QString());
    EXPECT_EQ(UpdateDialog::noticeText(offered(2, true)),
              QStringLiteral("Dieses Update aktualisiert lokale Daten. Deine bestehenden Profile bleiben erhalten. Bitte "
                             "erstelle vorher ein Backup."));
    EXPECT_EQ(UpdateDialog::noticeText(offered(2, false)),
              QStringLiteral("Dieses Update aktualisiert lokale Daten. Deine bestehenden Profile bleiben erhalten."));
    EXPECT_EQ(UpdateDialog::noticeText(offered(3, true, QStringLiteral("Eigene Nachricht"))), QStringLiteral("Eigene Nachricht"));
    // 2048 bytes divided by 1024 are 2.0 KB, and 512 stay in bytes. A total of -1 stands for an
    // unknown size and drops the "von" part.
    EXPECT_EQ(UpdateDialog::progressText(2048, -1), QStringLiteral("2.0 KB heruntergeladen"));
    EXPECT_EQ(UpdateDialog::progressText(512, 2048), QStringLiteral("512 B von 2.0 KB heruntergeladen"));
}

// A started page state, a plain HTTP package server and recorded hand-overs.
class UpdateDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(testing_support::startPageState(page_));
        programFolder_ = testing_support::makeTempFolder();
        // Puts a file under the updater's name beside the pretended program, so that the hand-over
        // finds one to start.
        testing_support::writeFile(programFolder_ + QStringLiteral("/") + QString::fromUtf8(ZORVIK_UPDATER_FILE_NAME), "u");
        app::setProcessIdentityOverride(99, programFolder_ + QStringLiteral("/tolvane"));
        // Records the exit code instead of ending the process, which would take the test run with
        // it.
        app::setEndProcessOverride([this](int code) { ended_.append(code); });
        // The program and its arguments go into one list, program first. An empty return text
        // means the start worked; any other text is the error.
        app::setStartDetachedOverride([this](const QString& program, const QStringList& arguments) {
            started_.append(QStringList{program} + arguments);
            return QString();
        });
    }
    void TearDown() override
    {
        // The recorders hold a pointer to this fixture, so they must be gone before it is
        // destroyed.
        app::setProcessIdentityOverride(std::nullopt, {});
        app::setEndProcessOverride({});
        app::setStartDetachedOverride({});
    }

    // Serves the reply as the package and returns the manifest with its address and hash. The hash
    // is taken from body, so body must equal the bytes that the reply sends if the download is to
    // succeed.
    UpdateManifest serving(UpdateManifest m, LocalUpdateServer::Reply reply, const QByteArray& body)
    {
        server_.setReply(QStringLiteral("/p.zip"), std::move(reply));
        m.packageUrl = server_.url(QStringLiteral("/p.zip"));
        m.sha256 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Sha256).toHex());
        return m;
    }

    // The folder is made before the page state and removed after it, so the page state lives
    // entirely within the fresh folder.
    testing_support::FreshAppSupportFolder folder_;
    app::SyncPageState page_;
    LocalUpdateServer server_{LocalUpdateServer::Transport::http};
    QString programFolder_;
    QList<int> ended_;
    QList<QStringList> started_;
};

TEST_F(UpdateDialogTest, ABackupIsRequiredWithoutANoticeForSchemaOne)
{
    UpdateDialog dialog(page_, offered(1, true));
    dialog.show();
    EXPECT_FALSE(shown(&dialog, "updateNotice"));
    // Set by hand to skip the download. The file need not exist, because the missing backup stops
    // the installation first.
    dialog.packagePath = QStringLiteral("/x/zorviks_sync_update_1.6.0.zip");
    runTask(dialog.install());
    EXPECT_EQ(dialog.dialogError, QStringLiteral("Für dieses Update ist vor der Installation ein Backup erforderlich."));
    EXPECT_TRUE(shown(&dialog, "updateError"));
    EXPECT_TRUE(started_.isEmpty());
}

#ifndef Q_OS_WIN
TEST_F(UpdateDialogTest, AnInstallerPackageIsRefusedBeforeItsDownload)
{
    // The package is really on offer, so zero requests show that the refusal comes before the
    // download and not from a failed one.
    UpdateManifest m = serving(offered(1, false), {200, "setup"}, "setup");
    m.packageType = QStringLiteral("installer");
    UpdateDialog dialog(page_, m);
    dialog.show();
    runTask(dialog.download(), 30000);
    EXPECT_EQ(dialog.dialogError, QStringLiteral("Das Update konnte nicht heruntergeladen werden: Installationsprogramme "
                                                 "lassen sich nur unter Windows ausführen."));
    EXPECT_EQ(server_.totalRequests(), 0);
    EXPECT_FALSE(dialog.packagePath.has_value());
    EXPECT_TRUE(QDir(folder_.path() + QStringLiteral("/updates")).entryList(QDir::Files).isEmpty());
}
#endif

TEST_F(UpdateDialogTest, WithoutContentLengthTheBarIsBusyAndOnlyTheReceivedSizeShows)
{
    // Must be the same bytes the server generates for this length, since the hash is made from
    // them. 3 MiB in pieces of 8192 bytes make 384 pieces, enough to look at the dialog half-way.
    const QByteArray body = LocalUpdateServer::generatedBody(3 * 1024 * 1024);
    LocalUpdateServer::Reply reply;
    reply.generatedLength = body.size();
    reply.contentLength = false;
    reply.chunkBytes = 8192;
    UpdateDialog dialog(page_, serving(offered(1, false), reply, body));
    dialog.show();
    auto running = dialog.download();
    ASSERT_TRUE(waitUntil([&] { return dialog.receivedBytes > 0; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.totalBytes, -1);
    // A progress bar whose minimum and maximum are both 0 shows Qt's busy animation instead of a
    // percentage.
    EXPECT_EQ(child<QProgressBar>(&dialog, "updateProgressBar")->maximum(), 0);
    const QString text = child<QLabel>(&dialog, "updateProgressText")->text();
    EXPECT_TRUE(text.endsWith(QStringLiteral(" heruntergeladen")) && !text.contains(QStringLiteral(" von "))) << text.toStdString();
    EXPECT_FALSE(child<QPushButton>(&dialog, "updateLaterButton")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(&dialog, "updateDownloadButton")->isEnabled());
    // Many chunks, few refreshes: at most one per turn of the event loop.
    const int refreshes = dialog.refreshCount();
    const qint64 before = dialog.receivedBytes;
    // Three requests in one turn have to end in a single refresh.
    for (int i = 0; i < 3; ++i)
        dialog.scheduleRefresh();
    QCoreApplication::processEvents();
    // One refresh is allowed for the three requests above, and one more only if further bytes
    // arrived while the events were processed.
    EXPECT_LE(dialog.refreshCount() - refreshes, 1 + (dialog.receivedBytes > before ? 1 : 0));
    // Waits for either outcome, so a failed download ends the wait at once and shows its error in
    // the next line.
    ASSERT_TRUE(waitUntil([&] { return dialog.packagePath.has_value() || dialog.dialogError.has_value(); }, 60000));
    EXPECT_EQ(dialog.dialogError, std::nullopt);
    EXPECT_TRUE(shown(&dialog, "updateDownloadedRow"));
    EXPECT_FALSE(shown(&dialog, "updateLaterButton"));
    EXPECT_TRUE(shown(&dialog, "updateInstallButton"));
}

TEST_F(UpdateDialogTest, AFailedDownloadOffersBothButtonsAgainAndTheNextClearsTheError)
{
    UpdateDialog dialog(page_, serving(offered(1, false), {500, "kaputt"}, "x"));
    dialog.show();
    runTask(dialog.download(), 30000);
    EXPECT_EQ(dialog.dialogError,
              QStringLiteral("Das Update konnte nicht heruntergeladen werden: Download-Server antwortet mit 500."));
    EXPECT_TRUE(child<QPushButton>(&dialog, "updateLaterButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(&dialog, "updateDownloadButton")->isEnabled());
    EXPECT_TRUE(shown(&dialog, "updateError"));
    // Holding the head keeps the second download open, so the dialog can be looked at before there
    // is any result.
    LocalUpdateServer::Reply held(200, "x");
    held.holdHead = true;
    server_.setReply(QStringLiteral("/p.zip"), held);
    auto second = dialog.download();
    // No event loop has run since the call, so the old error has to be cleared before the download
    // first waits.
    EXPECT_EQ(dialog.dialogError, std::nullopt);
    EXPECT_FALSE(shown(&dialog, "updateError"));
    ASSERT_TRUE(waitUntil([&] { return server_.heldHeads() == 1; }, 30000));
    server_.releaseHeads();
    ASSERT_TRUE(waitUntil([&] { return !dialog.downloading; }, 30000));
    EXPECT_TRUE(dialog.packagePath.has_value());
}

TEST_F(UpdateDialogTest, ASnapshotHidesItsButtonAndShowsTheGreenRow)
{
    // Gives the snapshot a file to copy; its copy is looked for in the snapshot folder below.
    testing_support::writeFile(folder_.path() + QStringLiteral("/device_profiles.json"), "[]");
    UpdateDialog dialog(page_, offered(2, true));
    dialog.show();
    dialog.packagePath = QStringLiteral("/x/p.zip");
    // Setting the field directly does not update the widgets, so the refresh is called by hand.
    dialog.refresh();
    EXPECT_TRUE(shown(&dialog, "updateSnapshotButton"));
    runTask(dialog.createSnapshot(), 30000);
    // Has to stop the test if there is no path, because it is dereferenced next.
    ASSERT_TRUE(dialog.snapshotPath.has_value());
    EXPECT_TRUE(QFileInfo::exists(*dialog.snapshotPath + QStringLiteral("/device_profiles.json")));
    EXPECT_FALSE(shown(&dialog, "updateSnapshotButton"));
    EXPECT_TRUE(shown(&dialog, "updateSnapshotRow"));
}

TEST_F(UpdateDialogTest, InstallHandsOverAndEnds)
{
    const QByteArray body = "package";
    UpdateDialog dialog(page_, serving(offered(1, false), {200, body}, body));
    dialog.show();
    runTask(dialog.download(), 30000);
    ASSERT_TRUE(dialog.packagePath.has_value());
    runTask(dialog.install(), 30000);
    // The note of the pending migration is written for schema 1 too, not only when local data
    // change.
    EXPECT_TRUE(QFileInfo::exists(folder_.path() + QStringLiteral("/pending_update_migration.json")));
    ASSERT_EQ(started_.size(), 1);
    // Index 0 is the updater itself, so index 1 is its first argument.
    EXPECT_EQ(started_[0].value(1), QStringLiteral("--pid"));
    EXPECT_EQ(ended_, QList<int>{0});

    // A start that fails shows its error and the button works again.
    started_.clear();
    ended_.clear();
    // Replaces the recorder with a start that fails. The package from the first half is still
    // there, so the installation can run again.
    app::setStartDetachedOverride([](const QString&, const QStringList&) { return QStringLiteral("kaputt"); });
    runTask(dialog.install(), 30000);
    EXPECT_EQ(dialog.dialogError, QStringLiteral("Der Updater konnte nicht gestartet werden: kaputt"));
    EXPECT_TRUE(child<QPushButton>(&dialog, "updateInstallButton")->isEnabled());
    // The program must go on running when the updater did not start, or the user would be left
    // with neither.
    EXPECT_TRUE(ended_.isEmpty());
}

TEST_F(UpdateDialogTest, ClosingDuringADownloadEndsItAndTheCheck)
{
    // Two servers take part: this one gives the manifest over HTTPS, the fixture's gives the
    // package over plain HTTP.
    LocalUpdateServer manifestServer;
    const QByteArray body = LocalUpdateServer::generatedBody(8 * 1024 * 1024);
    LocalUpdateServer::Reply slow;
    // 8 MiB in pieces of 4096 bytes make 2048 pieces, so the dialog is closed well before the end.
    slow.generatedLength = body.size();
    slow.chunkBytes = 4096;
    UpdateManifest m = serving(offered(1, false), slow, body);
    manifestServer.setReply(QStringLiteral("/zorviks_music_sync_update/latest.json"), {200, m.toJson()});
    app::setUpdateEndpointOverride(QStringLiteral("127.0.0.1"), manifestServer.port(), LocalUpdateServer::certificateAuthority());
    // A check asked for while the one from the start still runs would be ignored, and no dialog
    // would open.
    ASSERT_TRUE(waitUntil([&] { return !page_.maintenance().checkingForUpdates; }));
    bool done = false;
    auto run = [](app::MaintenanceState& maintenance, bool& finished) -> QCoro::Task<> {
        auto checking = maintenance.checkForUpdates(true);
        co_await checking;
        finished = true;
    };
    auto running = run(page_.maintenance(), done);
    UpdateDialog* offer = nullptr;
    // The result is kept rather than asserted here, so that the endpoint is put back to the dead
    // port before a failure can leave the test.
    const bool opened = waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<UpdateDialog*>(widget); dialog && dialog->isVisible())
                offer = dialog;
        }
        return offer != nullptr;
    }, 30000);
    const QUrl dead(testing_support::unusedLoopbackUrl());
    app::setUpdateEndpointOverride(QStringLiteral("127.0.0.1"), dead.port(), {});
    ASSERT_TRUE(opened);
    auto downloading = offer->download();
    ASSERT_TRUE(waitUntil([&] { return offer->receivedBytes > 0; }, 30000));
    EXPECT_EQ(server_.openConnections(), 1);
    // Closing has to end both tasks: the download inside the dialog and the check that waits for
    // the dialog.
    offer->reject();
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_FALSE(page_.maintenance().checkingForUpdates);
    // The rest of the package is never fetched; the closed connection shows that the download was
    // broken off and does not run on unseen.
    EXPECT_TRUE(waitUntil([&] { return server_.openConnections() == 0; }, 30000));
}

// The program closes while the dialog downloads: once the close has finished (the event loop
// ends right after it), no package is left, partial or whole.
TEST_F(UpdateDialogTest, QuittingDuringADownloadLeavesNoPackage)
{
    const QByteArray body = LocalUpdateServer::generatedBody(8 * 1024 * 1024);
    LocalUpdateServer::Reply slow;
    slow.generatedLength = body.size();
    slow.chunkBytes = 4096;
    UpdateDialog dialog(page_, serving(offered(1, false), slow, body));
    dialog.show();
    auto downloading = dialog.download();
    // Bytes have arrived, so a partial file may exist by now; quitting any earlier would prove
    // little.
    ASSERT_TRUE(waitUntil([&] { return dialog.receivedBytes > 0; }, 30000));
    const QString updates = folder_.path() + QStringLiteral("/updates");
    EXPECT_FALSE(QFileInfo::exists(updates + QStringLiteral("/zorviks_sync_update_1.6.0.zip")))
        << "nothing unchecked under the package's name";

    // Runs the close to its end before the folder is read, as the download needs its turn to stop
    // and clean up.
    runTask(page_.dispose(), 30000);
    // Hidden entries are listed too, so a partial file under a dotted name would also be found.
    EXPECT_EQ(QDir(updates).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}
