#include "shell/app_entry.h"

#include "core/numeric_locale.h"
#include "shell/theme.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

namespace app {

namespace {
QCoro::Task<> finishAtOnce() { co_return; }
} // namespace

ShutdownTask start(QMainWindow& window, ChannelRegistry& channels, const QStringList& arguments)
{
    Q_UNUSED(channels);
    Q_UNUSED(arguments);
    useCNumericLocale();
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyTheme(*application);

    auto* root = new QWidget(&window);
    root->setObjectName(QStringLiteral("root"));
    root->setAutoFillBackground(true);
    window.setCentralWidget(root);
    return finishAtOnce;
}

} // namespace app
