#include "main_window.h"

#include "core/app_identity.h"
#include "core/application.h"
#include "core/method_channel.h"
#include "shell/app_entry.h"

int main(int argc, char** argv)
{
    app::Application application(argc, argv);
    app::setApplicationIdentity(application);
    application.setQuitOnLastWindowClosed(false);

    auto window = host::createMainWindow();
    if (!window)
        return 1;

    // The host ends of these channels come with the taskbar and Speaking Mode code.
    app::ChannelRegistry channels;
    channels.create(QStringLiteral("zorviks/taskbar_player"));
    channels.create(QStringLiteral("zorviks/speaking_mode"));

    auto shutdown = app::start(*window, channels, application.arguments().mid(1));
    new host::CloseGuard(*window, std::move(shutdown));
    window->show();
    application.exec();
    return 0;
}
