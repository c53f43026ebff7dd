#pragma once

#include "app_export.h"

#include <QLabel>
#include <QTimer>

namespace app {

// One message at the bottom of its parent for 4 s; a new message replaces the shown one.
class APP_EXPORT SnackBar : public QLabel {
    Q_OBJECT
public:
    explicit SnackBar(QWidget* parent);

    void showMessage(const QString& text);
    const QTimer& hideTimer() const { return hideTimer_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QTimer hideTimer_;
};

} // namespace app
