/*
 * A wrapping layout that owns its items and derives its height from the width it is given.
 */
#pragma once

#include "app_export.h"

#include <QLayout>
#include <QList>

namespace app {

// Items side by side, wrapping to further rows when the width runs short.
class APP_EXPORT FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int horizontalGap = 12, int verticalGap = 12);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // The pass reads only the position and width of the rectangle, so a height of 0 does not
    // affect the result.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize minimumSize() const override;
    // Wide enough for the widest item alone, not for a whole row; heightForWidth gives the wrapped
    // height.
    QSize sizeHint() const override { return minimumSize(); }
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int horizontalGap_;
    int verticalGap_;
};

} // namespace app
