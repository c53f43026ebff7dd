#pragma once

#include "app_export.h"

#include <QList>
#include <QWidget>

namespace app {

// A row of widgets that wraps onto further lines as the width demands.
class APP_EXPORT FlowBox : public QWidget {
public:
    explicit FlowBox(QWidget* parent = nullptr, int gap = 8) : QWidget(parent), gap_(gap) {}

    void add(QWidget* widget);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 400)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }
    // An item whose size hint changed asks for a new layout.
    bool event(QEvent* event) override;

private:
    int place(int width, bool apply) const;

    QList<QWidget*> items_;
    int gap_;
};

} // namespace app
