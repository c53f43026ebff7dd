#pragma once

#include "app_export.h"

#include <QFrame>
#include <QString>

class QPushButton;

namespace app {

class ElidedLabel;

// The dark tile of the sync screens: an icon, a small label and a one-line value cut with
// an ellipsis.
class APP_EXPORT MetricTile : public QFrame {
    Q_OBJECT
public:
    MetricTile(const QString& icon, const QString& label, const QString& value, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ElidedLabel* value_;
};
APP_EXPORT MetricTile* metric(const QString& icon, const QString& label, const QString& value,
                              QWidget* parent = nullptr);

// Buttons of the sync screens: filled in the primary colour, or outlined.
APP_EXPORT QPushButton* filledButton(const QString& icon, const QString& text, QWidget* parent = nullptr);
APP_EXPORT QPushButton* outlinedButton(const QString& icon, const QString& text, QWidget* parent = nullptr);

} // namespace app
