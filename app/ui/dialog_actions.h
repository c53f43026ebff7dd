#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>

#include <optional>

class QDialog;
class QMenu;
class QPoint;
class QWidget;

namespace app {

// Dialogs are opened with open() and awaited through their finished signal, never exec():
// a nested event loop would run timers and coroutines inside the dialog.

// Closes with the result true.
APP_EXPORT void confirmDialog(QDialog* dialog);
// Closes with the result false.
APP_EXPORT void cancelDialog(QDialog* dialog);
// Close without a result (as Escape or the window's close button do).
APP_EXPORT void closeDialog(QDialog* dialog);
APP_EXPORT void dismissDialog(QDialog* dialog);

// true / false for confirm / cancel, none for every other way of closing.
APP_EXPORT std::optional<bool> dialogResult(int finishedCode);

// The window a new dialog belongs to: the active one, but never a dialog that has just closed
// and is about to be deleted, which would take the new dialog with it.
APP_EXPORT QWidget* dialogParentWindow();

// Opens the dialog and completes with its result once it is closed.
APP_EXPORT QCoro::Task<std::optional<bool>> openDialog(QDialog* dialog);
// The same for a dialog made for this one question: deleted once its result is in.
APP_EXPORT QCoro::Task<std::optional<bool>> openDialogOnce(QDialog* dialog);

// Pops the menu up at the position and completes once it has closed, with the data text of
// the chosen entry, or an empty text when it was dismissed. The caller owns the menu.
APP_EXPORT QCoro::Task<QString> popupMenuChoice(QMenu* menu, QPoint at);

// A confirmation counts only on the result true.
inline bool isConfirmed(const std::optional<bool>& result) { return result == true; }

} // namespace app
