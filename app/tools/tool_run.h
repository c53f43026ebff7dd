#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>

#include <exception>

namespace app {

class PageContext;

// The question before a tool's run over tracks: "Abbrechen" or the button that starts it.
struct ToolRunQuestion {
    QString nothingToDo; // the snack bar when no track is left for the run
    QString title;
    QString afterCount; // the text after the number of tracks
    QString startLabel;
    QString startIcon;
    QString objectName;
};

// Asks it for `count` tracks, or shows the snack bar for none; true for a yes while the page
// is still shown.
APP_EXPORT QCoro::Task<bool> confirmToolRun(QPointer<PageContext> page, qsizetype count, ToolRunQuestion question);

// Awaits the run; a failure that ends it goes into the log after the prefix, in the words
// `describe` gives it (describeError or errorMessage).
APP_EXPORT QCoro::Task<> awaitToolRun(QPointer<PageContext> page, QCoro::Task<> run, QString failurePrefix,
                                      QString (*describe)(const std::exception&));

} // namespace app
