#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace app {

// The system's folder dialog (opened with open(), no start folder) with the given text on
// its accept button; none when it is cancelled.
APP_EXPORT QCoro::Task<std::optional<QString>> chooseFolder(QString acceptLabel);

// Tests answer the dialog instead of showing it; an empty function restores the dialog.
using FolderChoiceAnswer = std::function<std::optional<QString>(const QString& acceptLabel)>;
APP_EXPORT void setFolderChoiceAnswer(FolderChoiceAnswer answer);

} // namespace app
