/*
 * Builds the sleep timer's sheet and reports which row was tapped. The constructor turns a local
 * table of choices, icons and texts into one button per entry, in table order, and keeps the
 * buttons in rows_. A tap stores its choice in choice_ and then confirms the dialog, so the caller
 * reads the result after the dialog has closed. showEvent places the sheet anew against its
 * owner's window each time it is shown.
 */
#include "playback/screens/sleep_timer_sheet.h"

#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

SleepTimerSheet::SleepTimerSheet(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Sleep-Timer"));
    setStyleSheet(QStringLiteral("SleepTimerSheet { background: %1; border-top-left-radius: 16px; "
                                 "border-top-right-radius: 16px; }")
                      .arg(themeColors().surfaceContainerHigh.name()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 16, 12, 16);
    column->setSpacing(2);
    const QString rowStyle = QStringLiteral("QPushButton { text-align: left; padding: 8px 14px; border: none; "
                                            "border-radius: 10px; color: %1; } QPushButton:hover { background: %2; }")
                                 .arg(themeColors().onSurface.name(), themeColors().surfaceContainerHighest.name());

    struct Row {
        SleepTimerChoice choice;
        const char* icon;
        QString text;
    };
    const Row rows[] = {
        {SleepTimerChoice::minutes15, "timer", QStringLiteral("In 15 Minuten stoppen")},
        {SleepTimerChoice::minutes30, "timer", QStringLiteral("In 30 Minuten stoppen")},
        {SleepTimerChoice::minutes60, "timer", QStringLiteral("In 60 Minuten stoppen")},
        {SleepTimerChoice::trackEnd, "last_page", QStringLiteral("Am Titelende stoppen")},
        {SleepTimerChoice::off, "timer_off", QStringLiteral("Sleep-Timer ausschalten")},
    };
    for (const Row& row : rows) {
        auto* button = new QPushButton(this);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(48);
        button->setStyleSheet(rowStyle);
        button->setIconSize(QSize(24, 24));
        button->setIcon(icon(QString::fromLatin1(row.icon), 24, themeColors().onSurface));
        button->setText(row.text);
        // Copied for the lambda, because the row table is gone by the time a button is clicked.
        const SleepTimerChoice choice = row.choice;
        connect(button, &QPushButton::clicked, this, [this, choice] {
            // Stored before the dialog closes, so whoever waits for the closing already finds the
            // choice set.
            choice_ = choice;
            confirmDialog(this);
        });
        column->addWidget(button);
        rows_.append(button);
    }
}

void SleepTimerSheet::showEvent(QShowEvent* event)
{
    // Along the bottom edge of the window it belongs to.
    if (const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr) {
        const QRect frame = owner->geometry();
        // At most 560 wide and centred: an owner at x 100 that is 1200 wide gives a 560 wide sheet
        // at x 420, an owner 400 wide gives a sheet of 400.
        const int width = std::min(frame.width(), 560);
        const int height = sizeHint().height();
        // QRect::bottom() is y + height - 1, so the + 1 makes the sheet end flush with the owner's
        // lower edge.
        setGeometry(frame.x() + (frame.width() - width) / 2, frame.bottom() + 1 - height, width, height);
    }
    QDialog::showEvent(event);
}

} // namespace app

#include "moc_sleep_timer_sheet.cpp"
