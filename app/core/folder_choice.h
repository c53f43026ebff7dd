#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace app {

// The system's folder dialog (opened with open()) with the given text on its accept button,
// showing the start folder when one is given; none when it is cancelled.
APP_EXPORT QCoro::Task<std::optional<QString>> chooseFolder(QString acceptLabel, QString startFolder = {});

// Tests answer the dialog instead of showing it; an empty function restores the dialog. The
// second form also receives the start folder.
using FolderChoiceAnswer = std::function<std::optional<QString>(const QString& acceptLabel)>;
using FolderChoiceAnswerWithStart =
    std::function<std::optional<QString>(const QString& acceptLabel, const QString& startFolder)>;
APP_EXPORT void setFolderChoiceAnswer(FolderChoiceAnswer answer);
APP_EXPORT void setFolderChoiceAnswerWithStart(FolderChoiceAnswerWithStart answer);

} // namespace app
