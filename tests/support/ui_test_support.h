#pragma once

// Helpers for tests that drive the real menus and dialogs of the program.
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QCoro/QCoroTask>
#include <QMenu>
#include <QWidget>

#include <memory>

namespace testing_support {

namespace detail {
inline QCoro::Task<> markDone(QCoro::Task<> task, std::shared_ptr<bool> done)
{
    co_await task;
    *done = true;
}
} // namespace detail

// Starts a menu or dialog step without waiting; the flag turns true once it has returned.
inline std::shared_ptr<bool> startTask(QCoro::Task<> task)
{
    auto done = std::make_shared<bool>(false);
    detail::markDone(std::move(task), done);
    return done;
}

// The popup menu that is open now, once one is; nullptr after the time-out.
inline QMenu* waitForMenu()
{
    QMenu* menu = nullptr;
    waitUntil([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    });
    return menu;
}

// The visible top-level dialog of this class, once there is one; nullptr after the time-out.
template<typename Dialog>
Dialog* waitForDialog()
{
    Dialog* found = nullptr;
    waitUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<Dialog*>(widget);
            if (dialog && dialog->isVisible())
                found = dialog;
        }
        return found != nullptr;
    });
    return found;
}

// The menu entry whose data is this text.
inline QAction* actionWithData(QMenu* menu, const QString& data)
{
    for (QAction* action : menu->actions()) {
        if (action->data().toString() == data)
            return action;
    }
    return nullptr;
}

} // namespace testing_support
