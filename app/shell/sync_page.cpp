/*
 * Stacks the main frame and the snack bar in one widget and wires both to the page state's
 * signals. It also watches its top-level window, so that minimising saves the library.
 */
#include "shell/sync_page.h"

#include "shell/main_frame.h"
#include "shell/sync_page_state.h"
#include "ui/snack_bar.h"

#include <QEvent>
#include <QVBoxLayout>

namespace app {

SyncPage::SyncPage(SyncPageState& state, QWidget* parent) : SyncPage(state, FrameBuild::atOnce, parent) {}

SyncPage::SyncPage(SyncPageState& state, FrameBuild build, QWidget* parent) : QWidget(parent), state_(state)
{
    setObjectName(QStringLiteral("root"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    frame_ = new MainFrame(state_, this, build);
    layout->addWidget(frame_);
    connect(&state_, &SyncPageState::changed, frame_, &MainFrame::refresh);
    snackBar_ = new SnackBar(this);
    connect(&state_, &SyncPageState::snackBarRequested, snackBar_, &SnackBar::showMessage);
}

void SyncPage::showEvent(QShowEvent* event)
{
    // The filter goes in on show, when the widget has its final window. Showing again adds no
    // second filter, because Qt moves one that is already installed.
    QWidget::showEvent(event);
    // Minimising does not always deactivate the application; it still counts as hidden.
    if (QWidget* top = window(); top && top != this)
        top->installEventFilter(this);
}

bool SyncPage::eventFilter(QObject* watched, QEvent* event)
{
    // The base result is returned, so the window still handles the event itself.
    if (event->type() == QEvent::WindowStateChange && watched == window() && window()->isMinimized())
        state_.handleApplicationStateChange(Qt::ApplicationHidden);
    return QWidget::eventFilter(watched, event);
}

} // namespace app

#include "moc_sync_page.cpp"
