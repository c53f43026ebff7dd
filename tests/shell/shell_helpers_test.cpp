#include "core/app_identity.h"
#include "core/application.h"
#include "core/ffmpeg_locator.h"
#include "shell/dialog_actions.h"
#include "shell/formatters.h"
#include "shell/player_error_surface.h"
#include "shell/ui_error_log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <stdexcept>

using namespace std::chrono_literals;

TEST(Formatters, DurationsAndByteSizes)
{
    const std::pair<std::chrono::milliseconds, const char*> durations[] = {
        {0ms, "0:00"},       {59900ms, "0:59"},    {61000ms, "1:01"},        {3600000ms, "60:00"},
        {3599999ms, "59:59"}, {4503000ms, "75:03"}, {36000000ms, "600:00"},
    };
    for (const auto& [duration, text] : durations)
        EXPECT_EQ(app::formatDuration(duration), QString::fromUtf8(text)) << duration.count();

    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 B"},          {1023, "1023 B"},        {-5, "-5 B"},           {1024, "1.0 KB"},
        {1536, "1.5 KB"},    {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},    {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"}, {5497558138880LL, "5120.00 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(app::formatBytes(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(FfmpegLocator, FindsTheProgramOnlyWhereItBelongs)
{
    const QString base = testing_support::makeTempFolder();
    EXPECT_FALSE(app::bundledFfmpegExecutable(base));
    testing_support::writeFile(base + QStringLiteral("/resources/bpm_decoder/ffmpeg"), "#!/bin/sh\n");
    const auto found = app::bundledFfmpegExecutable(base);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->endsWith(QStringLiteral("resources/bpm_decoder/ffmpeg")));
    // The build links the system's program beside the executables.
    EXPECT_TRUE(app::bundledFfmpegExecutable());
}

namespace {

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app::installErrorHooks();
    }

    static QString logText()
    {
        QFile file(app::uiErrorLogPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    testing_support::FreshAppSupportFolder appSupport_;
};

} // namespace

TEST_F(ErrorLogTest, ThrowingScreenPartShowsTheErrorSurfaceAndWritesOneEntry)
{
    QWidget parent;
    QWidget* part = app::guardedBuild([]() -> QWidget* { throw std::runtime_error("Seite kaputt"); }, &parent);
    auto* surface = qobject_cast<app::PlayerErrorSurface*>(part);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->parentWidget(), &parent);
    EXPECT_EQ(surface->errorText(), QStringLiteral("Seite kaputt"));
    QStringList texts;
    for (auto* label : surface->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Diese Ansicht konnte nicht geöffnet werden.")));

    const QString log = logText();
    const QRegularExpression entry(QStringLiteral(R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\] Seite kaputt\n[\s\S]*\n\n$)"));
    EXPECT_TRUE(entry.match(log).hasMatch()) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Seite kaputt")), 1);

    // A factory that works is used as it is.
    auto* good = new QLabel(QStringLiteral("ok"));
    EXPECT_EQ(app::guardedBuild([good] { return good; }, &parent), good);
}

TEST_F(ErrorLogTest, EntriesAppendAndAnUnwritableLogLosesOnlyTheEntry)
{
    app::writeUiErrorLog(QStringLiteral("eins"), QString());
    app::writeUiErrorLog(QStringLiteral("zwei"), QStringLiteral("#0 frame"));
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("] eins\n\n\n[")));
    EXPECT_TRUE(log.endsWith(QStringLiteral("] zwei\n#0 frame\n\n")));

    QFile::remove(app::uiErrorLogPath());
    QDir().mkpath(app::uiErrorLogPath()); // a folder where the file belongs
    app::writeUiErrorLog(QStringLiteral("drei"), QString());
    EXPECT_TRUE(QFileInfo(app::uiErrorLogPath()).isDir());
}

TEST_F(ErrorLogTest, ExceptionFromAQueuedSlotIsLoggedAndTheProgramGoesOn)
{
    bool ranAfter = false;
    QObject receiver;
    QMetaObject::invokeMethod(
        &receiver, [] { throw std::runtime_error("Fehler im Ereignis"); }, Qt::QueuedConnection);
    QTimer::singleShot(0, [&] { ranAfter = true; });
    EXPECT_TRUE(testing_support::waitUntil([&] { return ranAfter; }));
    EXPECT_TRUE(logText().contains(QStringLiteral("Fehler im Ereignis")));

    qCritical("kritisch %d", 7);
    EXPECT_TRUE(logText().contains(QStringLiteral("] kritisch 7\n")));
}

TEST(DialogActions, OnlyConfirmCountsAsYes)
{
    struct Case {
        const char* name;
        std::function<void(QDialog*)> close;
        std::optional<bool> result;
    };
    const Case cases[] = {
        {"confirm", app::confirmDialog, true},
        {"cancel", app::cancelDialog, false},
        {"close", app::closeDialog, std::nullopt},
        {"dismiss", app::dismissDialog, std::nullopt},
        {"escape",
         [](QDialog* d) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(d, &escape);
         },
         std::nullopt},
        {"window closed", [](QDialog* d) { d->close(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        QDialog dialog;
        auto task = app::openDialog(&dialog);
        EXPECT_TRUE(dialog.isVisible()) << c.name;
        QTimer::singleShot(0, &dialog, [&] { c.close(&dialog); });
        const std::optional<bool> result = testing_support::runTask(std::move(task));
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(app::isConfirmed(result), c.result == true) << c.name;
    }
}
