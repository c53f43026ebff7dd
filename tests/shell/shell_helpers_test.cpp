/*
 * Checks how the shell handles failures: a throwing widget factory yields an error panel plus a
 * log entry, an exception inside an event handler is logged while the loop goes on, and a critical
 * Qt message ends up in the same log. The fixture gives the test its own application-support
 * folder and installs the error hooks before the body runs. The tests then trigger a failure and
 * read the log file back as text.
 */
#include "core/app_identity.h"
#include "core/application.h"
#include "shell/player_error_surface.h"
#include "shell/ui_error_log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        app::installErrorHooks();
    }

    // A file that is missing or cannot be opened reads as empty text, so a test expecting an entry
    // fails on its content check.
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
    // The anchors tie the pattern to the whole log: a bracketed time with milliseconds, the
    // message on that line, any stack text, then a blank line at the end.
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
    // An empty stack still takes up its line, so three newlines stand between "eins" and the next
    // bracket: the end of the message, the empty stack line and the blank separator.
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
