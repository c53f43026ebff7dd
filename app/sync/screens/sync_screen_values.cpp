/*
 * Turns the sync state into the values the screens show: progress, percent, message icon and the
 * log filter. The functions only read their arguments and keep no state of their own.
 */
#include "sync/screens/sync_screen_values.h"

#include "sync/sync_state.h"

#include <QStringList>

#include <cmath>

namespace app {

bool syncReady(const SyncState& sync) { return sync.phoneConnected && !sync.syncSongs.isEmpty(); }

SyncProgressPair syncProgressPair(const SyncState& sync)
{
    // A metadata total above 0 selects the metadata step: 3 checked of 10 gives {3, 10}. At 0 the
    // songs count.
    if (sync.metadataTotal > 0)
        return {sync.metadataChecked, sync.metadataTotal};
    return {sync.processedSongs, sync.syncSongTotal()};
}

double syncBarValue(const SyncState& sync)
{
    return sync.syncRunning || sync.processedSongs > 0 ? sync.syncProgress() : 0.0;
}

// Rounds to the nearest percent, so 0.996 already shows as 100.
int syncPercent(const SyncState& sync) { return int(std::lround(syncBarValue(sync) * 100.0)); }

QString syncMessageIcon(const SyncState& sync) { return syncMessageIcon(sync.syncRunning, sync.syncStatus); }

// The order decides. A running sync ignores the status text, and the error words come before the
// others, so a status with both "Fehler" and "abgeschlossen" gets the error icon. The search is
// case-sensitive.
QString syncMessageIcon(bool running, const QString& status)
{
    if (running)
        return QString::fromLatin1(kSyncIcon);
    if (status.contains(QStringLiteral("unterbrochen")) || status.contains(QStringLiteral("Fehler")))
        return QString::fromLatin1(kErrorIcon);
    if (status.contains(QStringLiteral("abgebrochen")))
        return QString::fromLatin1(kStopIcon);
    if (status.contains(QStringLiteral("abgeschlossen")))
        return QString::fromLatin1(kDoneIcon);
    return QString::fromLatin1(kInfoIcon);
}

bool syncLogLineMatches(const QString& line)
{
    // The last four take the connect's own lines: "Verbunden mit …", a refused connect
    // ("… bereits freigegeben.") and the pairing.
    static const QStringList words{QStringLiteral("sync"),      QStringLiteral("handy"),
                                   QStringLiteral("manifest"),  QStringLiteral("gesendet"),
                                   QStringLiteral("übertrag"),  QStringLiteral("verbindung"),
                                   QStringLiteral("verbunden"), QStringLiteral("verbinden"),
                                   QStringLiteral("freigabe"),  QStringLiteral("freigegeben")};
    // The words are lower case and match anywhere, so "Übertragen" is found through "übertrag".
    const QString lower = line.toLower();
    for (const QString& word : words) {
        if (lower.contains(word))
            return true;
    }
    return false;
}

} // namespace app
