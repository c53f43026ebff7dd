/*
 * Installs one German qtbase translator per application object, trying two folders in turn. Later
 * calls find it installed and return at once.
 */
#include "core/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace app {

bool installQtTranslations()
{
    // Becomes null when the application deletes its translator, so a later application object gets
    // a new one.
    static QPointer<QTranslator> installed;
    auto* application = QCoreApplication::instance();
    if (!application)
        return false;
    if (installed)
        return true;
    const QLocale system = QLocale::system();
    // A German system locale keeps its region, such as Austria.
    const QLocale locale = system.language() == QLocale::German ? system : QLocale(QLocale::German, QLocale::Germany);
    const QString folders[] = {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    auto* translator = new QTranslator(application);
    for (const QString& folder : folders) {
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)
            && QCoreApplication::installTranslator(translator)) {
            installed = translator;
            return true;
        }
    }
    // Neither folder worked; otherwise the application would keep it as a child.
    delete translator;
    return false;
}

} // namespace app
