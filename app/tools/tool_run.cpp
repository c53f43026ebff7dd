/*
 * Frames a tool's run with the question before it and the logging of a failure that ends it.
 * Parameters are taken by value, since a coroutine may outlive its caller's arguments.
 */
#include "tools/tool_run.h"

#include "context/page_context.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

namespace app {

QCoro::Task<bool> confirmToolRun(QPointer<PageContext> page, qsizetype count, ToolRunQuestion question)
{
    if (count == 0) {
        page->showSnackBar(question.nothingToDo);
        co_return false;
    }
    const QPointer<QuestionDialog> dialog = new QuestionDialog(
        question.title, QString::number(count) + question.afterCount, QStringLiteral("Abbrechen"), question.startLabel,
        question.startIcon, dialogParentWindow());
    dialog->setObjectName(question.objectName);
    auto asking = openDialogOnce(dialog);
    const std::optional<bool> answer = co_await asking;
    // The page may have gone while the dialog was open, so a yes alone is not enough.
    co_return isConfirmed(answer) && stillShown(page);
}

QCoro::Task<> awaitToolRun(QPointer<PageContext> page, QCoro::Task<> run, QString failurePrefix,
                           QString (*describe)(const std::exception&))
{
    try {
        // Only standard exceptions are caught; the run's caller then continues as after a normal
        // end.
        co_await run;
    } catch (const std::exception& error) {
        if (stillShown(page))
            page->log(failurePrefix + describe(error));
    }
}

} // namespace app
