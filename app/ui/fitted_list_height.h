#pragma once

#include "app_export.h"

#include <QObject>
#include <QPointer>

class QAbstractItemView;
class QScrollArea;

namespace app {

// Sizes a list that sits in a scrolling page so the page shows one scrollbar, not a list's
// inside a page's: the list is as tall as its rows, but no taller than the room the viewport
// leaves it beside the page's other content, and never below a usable minimum. A short list
// thus gets a card of its own height; a long one scrolls by itself in the visible page.
class APP_EXPORT FittedListHeight : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 240;

    FittedListHeight(QScrollArea& page, QAbstractItemView& list, int rowHeight);
    // Call when the number of rows changed.
    void refit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea& page_;
    // Compared, never called: events reach the filter while the page is being destroyed.
    QPointer<QWidget> viewport_;
    QAbstractItemView& list_;
    int rowHeight_;
};

} // namespace app
