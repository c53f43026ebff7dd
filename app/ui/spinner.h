#pragma once

#include "app_export.h"

#include <QTimer>
#include <QWidget>

namespace app {

// The small turning ring shown in place of an icon while work runs; it turns only while shown.
class APP_EXPORT Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent);

protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override;

private:
    QTimer timer_;
    int angle_ = 0;
};

} // namespace app
