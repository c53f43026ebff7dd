#pragma once

#include "app_export.h"

#include <QWidget>

#include <functional>

namespace app {

// A slider with two handles over minimum..maximum in a number of equal steps; the labels of
// both ends are drawn above the handles. Dragging or the arrow keys move the nearer (or last
// moved) handle; the handles never cross.
class APP_EXPORT RangeSlider : public QWidget {
    Q_OBJECT
public:
    explicit RangeSlider(QWidget* parent = nullptr);
    void setRange(double maximum, int steps);
    // Shown clamped to 0..maximum; emits nothing.
    void setValues(double start, double end);
    double start() const { return start_; }
    double end() const { return end_; }
    double maximum() const { return maximum_; }
    int steps() const { return steps_; }
    void setLabelText(std::function<QString(double)> text) { labelText_ = std::move(text); }
    // The x of a value within the track.
    int xFor(double value) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void valuesChanged(double start, double end);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    double valueAt(int x) const;
    void move(bool endHandle, double value);

    double maximum_ = 1;
    int steps_ = 1;
    double start_ = 0;
    double end_ = 0;
    bool endActive_ = false;
    std::function<QString(double)> labelText_;
};

} // namespace app
