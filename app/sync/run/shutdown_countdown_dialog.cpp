/*
 * Asks a yes-or-no question that answers itself with yes when time runs out. The constructor
 * writes the first text and starts the timer straight away, so the count runs from construction
 * and not from the moment the dialog appears. Each timeout lowers the shared count and rewrites
 * the label, and the last one confirms in the same way as the button. The coroutine at the end
 * creates the dialog and waits for its answer.
 */
#include "sync/run/shutdown_countdown_dialog.h"

#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

ShutdownCountdownDialog::ShutdownCountdownDialog(std::chrono::milliseconds tick, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("shutdownCountdownDialog"));
    const QString title = QStringLiteral("PC nach Sync herunterfahren?");
    setWindowTitle(title);
    setModal(true);
    const ThemeColors& colors = themeColors();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(iconLabel(QStringLiteral("power_settings_new"), 24, colors.primary, this));
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeFont(TextRole::TitleLarge));
    head->addWidget(heading, 1);
    layout->addLayout(head);

    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("shutdownCountdownText"));
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setMinimumWidth(380);
    layout->addWidget(text_);
    // Fills the label with the starting value now, as the first tick comes a full interval later;
    // text_ has to exist by this point.
    showSeconds();

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(literalButtonText(QStringLiteral("Abbrechen")), this);
    cancel_->setObjectName(QStringLiteral("shutdownCountdownCancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    actions->addWidget(cancel_);
    shutdown_ = new QPushButton(icon(QStringLiteral("power_settings_new"), 18, colors.onPrimary),
                                literalButtonText(QStringLiteral("Jetzt herunterfahren")), this);
    shutdown_->setObjectName(QStringLiteral("shutdownCountdownConfirm"));
    // With auto-default off on both buttons, a stray Enter does not pick an answer.
    shutdown_->setAutoDefault(false);
    shutdown_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; "
                                            "padding: 6px 14px; }")
                                 .arg(colors.primary.name(), colors.onPrimary.name()));
    connect(shutdown_, &QPushButton::clicked, this, [this] { confirmDialog(this); });
    actions->addWidget(shutdown_);
    layout->addLayout(actions);

    // The count goes by ticks and not by the clock: a tick of 1000 ms gives about 60 seconds in
    // all, one of 10 ms about 0.6, while the text says seconds either way.
    timer_.setInterval(tick);
    connect(&timer_, &QTimer::timeout, this, &ShutdownCountdownDialog::tick);
    timer_.start();
}

void ShutdownCountdownDialog::showSeconds()
{
    text_->setText(QStringLiteral("Der Sync wurde erfolgreich abgeschlossen. Der Computer wird in ") +
                   QString::number(seconds_) + QStringLiteral(" Sekunden heruntergefahren, wenn du nicht abbrichst."));
}

// Starting from 60, the first 59 calls bring the count down to 1, and the 60th takes the branch
// below. The label therefore never shows 0.
void ShutdownCountdownDialog::tick()
{
    if (seconds_ > 1) {
        --seconds_;
        showSeconds();
        return;
    }
    // Stopped even when the dialog is hidden, so the timer cannot fire again. The visibility check
    // keeps a tick called on a closed or never shown dialog from producing a yes.
    timer_.stop();
    if (isVisible())
        confirmDialog(this);
}

// Stops the timer before the base class hides the dialog and reports the result, so no later tick
// can follow an answer already given.
void ShutdownCountdownDialog::done(int result)
{
    // However it closes, the countdown ends with it.
    timer_.stop();
    QDialog::done(result);
}

QCoro::Task<std::optional<bool>> askShutdownCountdown(std::chrono::milliseconds tick)
{
    const QPointer<ShutdownCountdownDialog> dialog = new ShutdownCountdownDialog(tick, dialogParentWindow());
    co_return co_await openDialogOnce(dialog);
}

} // namespace app

#include "moc_shutdown_countdown_dialog.cpp"
