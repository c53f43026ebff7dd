#pragma once

#include "app_export.h"

#include <QWidget>

namespace app {

class MainFrame;
class SnackBar;
enum class FrameBuild;
class SyncPageState;

// The root widget of the window: shows the page state's pages and its snack bar.
class APP_EXPORT SyncPage : public QWidget {
    Q_OBJECT
public:
    explicit SyncPage(SyncPageState& state, QWidget* parent = nullptr);
    SyncPage(SyncPageState& state, FrameBuild build, QWidget* parent = nullptr);

    SyncPageState& state() const { return state_; }
    SnackBar* snackBar() const { return snackBar_; }
    MainFrame* frame() const { return frame_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    SyncPageState& state_;
    SnackBar* snackBar_;
    MainFrame* frame_;
};

} // namespace app
