#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QTimer>

#include <chrono>
#include <optional>

class QLabel;
class QPushButton;

namespace app {

// The countdown before the PC shuts down after a clean sync: 60 down to 1, one step a tick;
// the tick after 1 closes it with yes. "Abbrechen" answers no, "Jetzt herunterfahren" yes.
class APP_EXPORT ShutdownCountdownDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kStartSeconds = 60;

    explicit ShutdownCountdownDialog(std::chrono::milliseconds tick, QWidget* parent = nullptr);

    int seconds() const { return seconds_; }
    // One step of the countdown, as the timer takes it; tests call it themselves.
    void tick();

    QLabel* textLabel() const { return text_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* shutdownButton() const { return shutdown_; }
    const QTimer& timer() const { return timer_; }

protected:
    void done(int result) override;

private:
    void showSeconds();

    QTimer timer_;
    int seconds_ = kStartSeconds;
    QLabel* text_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* shutdown_ = nullptr;
};

// Shows the countdown; yes, no, or none when it was closed another way.
APP_EXPORT QCoro::Task<std::optional<bool>> askShutdownCountdown(std::chrono::milliseconds tick);

} // namespace app
