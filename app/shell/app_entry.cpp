#include "shell/app_entry.h"

#include "shell/theme.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

#include <clocale>

namespace app {

namespace {
QCoro::Task<> finishAtOnce() { co_return; }
} // namespace

ShutdownTask start(QMainWindow& window, ChannelRegistry& channels, const QStringList& arguments)
{
    Q_UNUSED(channels);
    Q_UNUSED(arguments);
    // libmpv refuses to start under any other numeric locale.
    std::setlocale(LC_NUMERIC, "C");
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyTheme(*application);

    auto* root = new QWidget(&window);
    root->setObjectName(QStringLiteral("root"));
    root->setAutoFillBackground(true);
    window.setCentralWidget(root);
    return finishAtOnce;
}

} // namespace app
