#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>

namespace app {

// The system's dialog for choosing several existing files of one labelled group of
// extensions (matched in any letter case), opened with open(). The chosen files in the
// dialog's order; empty when it is cancelled.
APP_EXPORT QCoro::Task<QStringList> chooseFiles(QString groupLabel, QStringList extensions);

// The same dialog for one existing file; an empty text when it is cancelled.
APP_EXPORT QCoro::Task<QString> chooseFile(QString filterLabel, QStringList extensions);

// The system's dialog for a file to save, without a filter, offering the suggested name; the
// chosen path unchanged, an empty text when it is cancelled.
APP_EXPORT QCoro::Task<QString> chooseSaveFile(QString suggestedName);

// Where both dialogs open: the user's music folder, else the home folder.
APP_EXPORT QString fileChoiceStartFolder();
// The filter as the user reads it: "MediaMonkey-Datenbank (*.db)".
APP_EXPORT QString fileChoiceFilterText(const QString& groupLabel, const QStringList& extensions);

// Tests answer the dialogs instead of showing them (chooseFile and chooseSaveFile take the
// first path; the save dialog hands over its suggested name as the label and no
// extensions); an empty function restores the dialogs.
using FileChoiceAnswer = std::function<QStringList(const QString& groupLabel, const QStringList& extensions)>;
APP_EXPORT void setFileChoiceAnswer(FileChoiceAnswer answer);

} // namespace app
