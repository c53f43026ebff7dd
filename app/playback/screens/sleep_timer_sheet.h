#pragma once

#include "app_export.h"

#include <QDialog>
#include <QList>

#include <optional>

class QPushButton;

namespace app {

// The sleep timer's choices, as the sheet's rows offer them.
enum class SleepTimerChoice { minutes15, minutes30, minutes60, trackEnd, off };

// The sleep timer's sheet at the bottom edge of its window: five rows, a tap closes it with
// the row's choice; closing it otherwise leaves no choice.
class APP_EXPORT SleepTimerSheet : public QDialog {
    Q_OBJECT
public:
    explicit SleepTimerSheet(QWidget* parent = nullptr);

    std::optional<SleepTimerChoice> choice() const { return choice_; }
    const QList<QPushButton*>& rows() const { return rows_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::optional<SleepTimerChoice> choice_;
    QList<QPushButton*> rows_;
};

} // namespace app
