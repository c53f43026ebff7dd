#include "ui/dialog_actions.h"

#include <QCoro/QCoroSignal>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>

#include <memory>

namespace app {

namespace {
// QDialog knows only accepted and rejected; rejected is also what Escape and closing give.
constexpr int kCancelled = 2;
} // namespace

void confirmDialog(QDialog* dialog) { dialog->done(QDialog::Accepted); }

void cancelDialog(QDialog* dialog) { dialog->done(kCancelled); }

void closeDialog(QDialog* dialog) { dialog->done(QDialog::Rejected); }

void dismissDialog(QDialog* dialog) { closeDialog(dialog); }

std::optional<bool> dialogResult(int finishedCode)
{
    if (finishedCode == QDialog::Accepted)
        return true;
    if (finishedCode == kCancelled)
        return false;
    return std::nullopt;
}

QWidget* dialogParentWindow()
{
    QWidget* window = QApplication::activeWindow();
    while (window && !window->isVisible())
        window = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    return window;
}

QCoro::Task<std::optional<bool>> openDialog(QDialog* dialog)
{
    dialog->open();
    const int code = co_await qCoro(dialog, &QDialog::finished);
    co_return dialogResult(code);
}

QCoro::Task<std::optional<bool>> openDialogOnce(QDialog* dialog)
{
    const QPointer<QDialog> guard(dialog);
    auto opening = openDialog(dialog);
    const std::optional<bool> result = co_await opening;
    // Deleted only after its finished signal has resumed the wait.
    if (guard)
        guard->deleteLater();
    co_return result;
}

QCoro::Task<QString> popupMenuChoice(QMenu* menu, QPoint at)
{
    // An entry chosen with a click or the keyboard triggers after the menu has hidden; the
    // resumption is queued, so the choice is seen in either order.
    auto chosen = std::make_shared<QString>();
    QObject::connect(menu, &QMenu::triggered, menu, [chosen](QAction* action) { *chosen = action->data().toString(); });
    menu->popup(at);
    co_await qCoro(menu, &QMenu::aboutToHide);
    co_return *chosen;
}

} // namespace app
