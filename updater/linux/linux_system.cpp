#include "updater/linux/linux_system.h"

#include "updater/linux/package_install.h"

#include "product_identity.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QUuid>

#include <cerrno>
#include <climits>
#include <ctime>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace updater::platform {

namespace {

void waitByProbing(pid_t pid)
{
    // Without pidfd_open (kernels before 5.3): ask every 100 ms whether it is still there.
    const timespec pause{0, 100 * 1000 * 1000};
    while (::kill(pid, 0) == 0)
        ::nanosleep(&pause, nullptr);
}

std::uint64_t millisecondsSinceBoot()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return std::uint64_t(now.tv_sec) * 1000 + std::uint64_t(now.tv_nsec) / 1000000;
}

QApplication& application()
{
    static int argc = 1;
    static char name[] = "zorviks_sync_updater";
    static char* argv[] = {name, nullptr};
    // Never destroyed: after main() Qt's own globals may be gone already, and a crash there
    // would change the exit code.
    static QApplication* instance = new QApplication(argc, argv);
    return *instance;
}

int showBox(QMessageBox::Icon icon, const std::string& caption, const std::string& text,
            QMessageBox::StandardButtons buttons)
{
    application();
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), buttons);
    // Paths may hold "<": never read as markup.
    box.setTextFormat(Qt::PlainText);
    // As Windows labels them in German; Qt's own labels would be English without a
    // translation.
    if (QAbstractButton* yes = box.button(QMessageBox::Yes))
        yes->setText(QStringLiteral("Ja"));
    if (QAbstractButton* no = box.button(QMessageBox::No))
        no->setText(QStringLiteral("Nein"));
    return box.exec();
}

} // namespace

void LinuxSystem::waitForProcess(std::uint32_t pid)
{
    // 0 and values beyond pid_t would name process groups in kill(); the updater's own id
    // would never end.
    if (pid == 0 || pid > std::uint32_t(INT_MAX) || pid_t(pid) == ::getpid())
        return;
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0) {
        if (errno == ENOSYS)
            waitByProbing(pid_t(pid));
        return;
    }
    pollfd wanted{fd, POLLIN, 0};
    while (::poll(&wanted, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

PathKind LinuxSystem::pathKind(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0)
        return S_ISDIR(status.st_mode) ? PathKind::folder : PathKind::file;
    if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP)
        return PathKind::missing;
    throw UnexpectedError("stat failed");
}

InstallOutcome LinuxSystem::install(const std::string& package, const std::string& target)
{
    const std::string temporary = QDir::tempPath().toStdString();
    InstallOutcome outcome;
    outcome.logPath = joinPath(temporary, "zorviks_sync_update_" + std::to_string(::getpid()) + "_"
                                              + std::to_string(millisecondsSinceBoot()) + ".log");
    outcome.installed = installPackage(package, target, outcome.logPath);
    return outcome;
}

RecoveryOutcome LinuxSystem::recoverInstall(const std::string& target) { return platform::recoverInstall(target); }

void LinuxSystem::startProgram(const std::string& program)
{
    QProcess::startDetached(QString::fromStdString(program), {});
}

void LinuxSystem::replaceUpdater(const std::string& target)
{
    const std::string staged = joinPath(target, ZORVIK_UPDATER_NEXT_FILE_NAME);
    const std::string installed = joinPath(target, ZORVIK_UPDATER_FILE_NAME);
    // A package made on Windows carries no permissions: the new updater takes the old one's,
    // so that the next update can still start it.
    struct stat next {}, current {};
    if (::stat(staged.c_str(), &next) == 0 && S_ISREG(next.st_mode) && (next.st_mode & S_IXUSR) == 0
        && ::stat(installed.c_str(), &current) == 0 && S_ISREG(current.st_mode))
        ::chmod(staged.c_str(), current.st_mode & 0777);
    ::rename(staged.c_str(), installed.c_str());
}

void LinuxSystem::showError(const std::string& caption, const std::string& text)
{
    showBox(QMessageBox::Critical, caption, text, QMessageBox::Ok);
}

bool LinuxSystem::askYesNo(const std::string& caption, const std::string& text)
{
    return showBox(QMessageBox::Information, caption, text, QMessageBox::Yes | QMessageBox::No)
           == QMessageBox::Yes;
}

} // namespace updater::platform
