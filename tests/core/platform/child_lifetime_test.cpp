// Children that end with the program: the parent-death setting and its effect.
#include "core/platform/platform_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace {

// The exit status of a forked child that runs the setting and reports what it holds.
int statusOfChild(qint64 parent)
{
    const pid_t child = fork();
    if (child == 0) {
        app::endWithParentInChild(parent);
        int signal = 0;
        prctl(PR_GET_PDEATHSIG, &signal);
        _exit(signal);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool processGone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    // "pid (name) state …": a zombie has ended too.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line[close + 2] == 'Z';
}

} // namespace

TEST(ChildLifetimeTest, TheChildAsksForSigkillWhenItsParentGoes)
{
    EXPECT_EQ(statusOfChild(getpid()), SIGKILL);
    // A parent that is not the child's any more: the child ends at once.
    EXPECT_EQ(statusOfChild(getpid() + 1000000), 127);
}

TEST(ChildLifetimeTest, APreparedChildDiesWhenTheThreadThatStartedItEnds)
{
    const QString mark = testing_support::makeTempFolder() + QStringLiteral("/pid");
    // The kernel sends the signal when the starting thread ends, as it does when the program dies.
    std::thread starter([&] {
        auto* child = new QProcess; // left behind on purpose: its destructor would kill the child
        app::prepareChildToEndWithProgram(*child);
        child->start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo $$ > '%1'; exec sleep 600").arg(mark)});
        ASSERT_TRUE(child->waitForStarted(30000));
        ASSERT_TRUE(testing_support::waitUntil([&] { return QFile(mark).size() > 0; }, 30000));
    });
    starter.join();
    QFile file(mark);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qint64 pid = file.readAll().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(testing_support::waitUntil([&] { return processGone(pid); }, 30000));
    if (!processGone(pid))
        ::kill(pid_t(pid), SIGKILL);
}
