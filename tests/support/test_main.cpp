// Shared main of every test executable: the run gets its own folders, so no test
// touches the user's files, and the application object matches the real one.
#include "core/app_identity.h"
#include "core/application.h"
#include "core/numeric_locale.h"
#include "core/platform/platform_secrets.h"
#include "core/platform/platform_shutdown.h"
#include "maintenance/update_endpoint.h"
#include "network/radio/radio_browser_service.h"
#include "network/remote/remote_control_server.h"
#include "playback/engine/media_player.h"
#include "sync/phone/phone_discovery.h"
#include "support/fake_web_service.h"
#include "support/watchdog/test_watchdog.h"
#include "tools/metadata/metadata_services.h"
#include "ui/theme.h"
#include "ui/wheel_guard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>

#include <sys/stat.h>

namespace {

void pointFoldersAt(const QString& root)
{
    const auto make = [&](const char* name) {
        const QString path = root + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        return path.toLocal8Bit();
    };
    qputenv("XDG_DATA_HOME", make("data"));
    qputenv("XDG_CONFIG_HOME", make("config"));
    qputenv("XDG_CACHE_HOME", make("cache"));
    const QByteArray runtime = make("runtime");
    ::chmod(runtime.constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("TMPDIR", make("tmp"));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    // Made before TMPDIR moves into it; removed at the end of the run.
    QTemporaryDir runFolder(QDir::tempPath() + QStringLiteral("/zorvik-test-XXXXXX"));
    if (!runFolder.isValid())
        return 2;
    pointFoldersAt(runFolder.path());

    ::testing::InitGoogleTest(&argc, argv);
    testing_support::installTestWatchdog();
    app::Application application(argc, argv);
    app::setApplicationIdentity(application);
    app::setAppSupportFolderOverride(runFolder.path() + QStringLiteral("/app-support"));
    QDir().mkpath(app::appSupportFolder());
    // No test reaches the user's keyring: keys of sealed secrets live in the run's folder.
    app::setSecretKeyStorage(runFolder.path() + QStringLiteral("/secret-keys"), false);
    // No test can shut the machine down: neither program nor bus exists; tests that shut
    // down point them at their own fakes.
    app::setShutdownProgramOverride(runFolder.path() + QStringLiteral("/no-shutdown.exe"));
    app::setShutdownBusAddressOverride(QStringLiteral("unix:path=") + runFolder.path() + QStringLiteral("/no-bus"));
    app::useCNumericLocale();
    app::MediaPlayer::setAudioOutputDriver(QStringLiteral("null"));
    // The start-up search of every page state fails at once; no request leaves the machine.
    app::setRadioBrowserMirrorsOverride(QStringList());
    // No datagram leaves a test unless the test aims it at its own fake phones.
    app::setDiscoveryTargetsOverride({});
    // A lookup a test forgot to point at its own service finds a closed loopback port.
    {
        const QString closed = testing_support::unusedLoopbackUrl();
        app::setMetadataServicesOverride(app::MetadataServices{closed, closed, closed, QStringLiteral("2")});
    }
    // The silent update check of every page state is refused at once by a port on which
    // nothing listens (it was free a moment ago); no test reaches a name server.
    app::setUpdateEndpointOverride(QStringLiteral("127.0.0.1"), testing_support::freeLoopbackPort(), {});
    // The remote control of every page state listens on loopback only.
    app::setRemoteControlListenAddressOverride(QHostAddress(QHostAddress::LocalHost));
    app::applyTheme(application);
    // As the program's start installs it: the wheel guard of every slider, spin box and combo box.
    app::installWheelGuard(application);

    return RUN_ALL_TESTS();
}
