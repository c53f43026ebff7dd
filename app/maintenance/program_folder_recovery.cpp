#include "maintenance/program_folder_recovery.h"

#include "updater/core/install_journal.h"

using namespace Qt::StringLiterals;

namespace app {

QString recoverProgramFolder(const QString& folder)
{
    if (folder.isEmpty())
        return {};
    const std::unique_ptr<updater::InstallFolder> programFolder = updater::openInstallFolder(folder.toStdString());
    switch (updater::recoverInstall(*programFolder)) {
    case updater::RecoveryOutcome::finished:
        return u"Ein unterbrochenes Update wurde abgeschlossen: die neue Version ist vollständig installiert."_s;
    case updater::RecoveryOutcome::rolledBack:
        // The running program may have loaded files of the new version.
        return u"Ein unterbrochenes Update wurde zurückgenommen: die bisherige Version ist wieder vollständig. "
               "Bitte starte den Player neu."_s;
    case updater::RecoveryOutcome::incomplete:
        return u"Ein unterbrochenes Update konnte nicht vollständig zurückgenommen werden, weil Dateien in Gebrauch "
               "sind. Bitte beende den Player; beim nächsten Start wird es erneut versucht."_s;
    case updater::RecoveryOutcome::nothing:
    case updater::RecoveryOutcome::busy:
        break;
    }
    return {};
}

} // namespace app
