#pragma once

#include <QCoro/QCoroTask>
#include <QMainWindow>
#include <QTimer>

#include <functional>
#include <memory>

namespace host {

// The main window: title, 1280 x 720 at (10, 10) in device-independent pixels.
std::unique_ptr<QMainWindow> createMainWindow();

// Moves, and shrinks where it must, the shown window so that it and its frame lie inside the
// available area of its screen (without task bars and panels).
void fitIntoScreen(QMainWindow& window);

// Turns the window's close into: hide, await the application's shutdown (at most
// limitMs), then quit the event loop.
class CloseGuard : public QObject {
    Q_OBJECT
public:
    CloseGuard(QMainWindow& window, std::function<QCoro::Task<>()> shutdown, int limitMs = 5000);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> shutDown();

    QMainWindow& window_;
    std::function<QCoro::Task<>()> shutdown_;
    QTimer limit_;
    bool closing_ = false;
};

} // namespace host
