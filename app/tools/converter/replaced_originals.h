#pragma once

#include "app_export.h"

#include "tools/converter/audio_conversion_format.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// What happens to an original a tool replaces, shared by the converter and the cutter. The
// original goes only once its new file is complete (and, under another name, once the
// library knows the new file), and it goes to the desktop's trash where there is one.
namespace app {

// Moves the file to the desktop's trash; deletes it where there is none. Empty on success
// (also for a file that is gone already), else the reason.
APP_EXPORT QString disposeOfOriginal(const QString& path);

// Puts the complete new file in place of the original of the same name; the original goes
// as disposeOfOriginal says. Empty on success, else the reason; on a failure the new file
// keeps its own name.
APP_EXPORT QString putOverOriginal(const QString& newFile, const QString& original);

// FFmpeg writes under this name beside the output ("." + name + ".zorvik-unfertig"), which
// no scan takes for audio; only the complete file gets its own name.
APP_EXPORT QString unfinishedOutputPath(const QString& output);
// The argument list with its last entry, the output, given as the output's format and its
// unfinished path.
APP_EXPORT QStringList withUnfinishedOutput(QStringList arguments, const QString& output);

// What is left once FFmpeg has ended: the complete file under its name, over the original
// when it replaces it under the same name, or an error with the unfinished file gone.
struct SettledToolOutput {
    std::optional<QString> file;
    QString error;
};
APP_EXPORT SettledToolOutput settleToolOutput(const AudioConversionDestination& destination, bool replace, int exitCode,
                                             const QString& ffmpegError, const QString& noFileError);

// The unfinished outputs a kill or a power cut may leave, listed in the application-support
// folder while FFmpeg writes them; blocking, callers hold a pass of the folder's gate.
APP_EXPORT void noteUnfinishedOutput(const QString& unfinished);
APP_EXPORT void forgetUnfinishedOutput(const QString& unfinished);
// At start: removes the listed files that are still there, and their lines; how many went.
// The hand-overs stay listed for finishUnfinishedHandOvers.
APP_EXPORT int removeStaleUnfinishedOutputs();

// A replace under another name is listed from before its new file takes its name until its
// original is settled: a close or a kill in between leaves a line the next start finishes,
// so that the library never names the song twice.
struct UnfinishedHandOver {
    QString source; // the original
    QString output; // its complete new file
    bool operator==(const UnfinishedHandOver&) const = default;
};
// The list's line for a hand-over, noted and forgotten like an unfinished output.
APP_EXPORT QString handOverJournalLine(const QString& source, const QString& output);
// The listed hand-overs; blocking.
APP_EXPORT QList<UnfinishedHandOver> unfinishedHandOvers();

// For tests only: disposeOfOriginal asks the hook first; a text it gives is the failure, an
// empty one lets the disposal go on.
APP_EXPORT void setOriginalDisposalHook(std::function<QString(const QString& path)> hook);
// For tests only: called in putOverOriginal once the original is in the trash, right before
// the rename; a throw there ends it as a kill would.
APP_EXPORT void setOriginalRenameHook(std::function<void()> hook);

// Whether the folder is one of the music folders or lies inside one.
APP_EXPORT bool insideMusicFolders(const QString& folder, const QStringList& musicFolders);

} // namespace app
