/*
 * Presents a page on top of PageFrame and hands its widgets out through const getters. The getters
 * return the page's own pointers, not copies, so a change made through one acts on the widget the
 * page itself holds.
 */
#pragma once

#include "app_export.h"

#include "ui/page_frame.h"

// Forward declarations suffice for pointers; code that calls into a returned widget must include
// its Qt header itself.
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

class PageContext;

// Page 25 "Live-Radio": the send list, port and link, start and stop, the room's state.
class APP_EXPORT LiveRadioScreen : public PageFrame {
    Q_OBJECT
public:
    explicit LiveRadioScreen(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

    QPushButton* takeOverButton() const { return takeOver_; }
    QPushButton* stopButton() const { return stop_; }
    QLabel* queueLine() const { return queueLine_; }
    QLineEdit* portField() const { return port_; }
    QLineEdit* linkField() const { return link_; }
    QLabel* linkExample() const { return linkExample_; }
    QFrame* statusBox() const { return statusBox_; }
    QLabel* statusLine() const { return statusLine_; }
    QLabel* listenerLine() const { return listenerLine_; }
    QPushButton* startButton() const { return start_; }
    QPushButton* copyButton() const { return copy_; }
    QLabel* helpText() const { return help_; }
    // Whether the status box is drawn highlighted (while the room runs).
    bool statusHighlighted() const { return highlighted_; }

private:
    PageContext& page_;
    // These pointers have no default value, so the constructor must set each one before its getter
    // is used.
    QPushButton* takeOver_;
    QPushButton* stop_;
    QLabel* queueLine_;
    QLineEdit* port_;
    QLineEdit* link_;
    QLabel* linkExample_;
    QFrame* statusBox_;
    QLabel* statusLine_;
    QLabel* listenerLine_;
    QPushButton* start_;
    QPushButton* copy_;
    QLabel* help_;
    // The getter reports this flag, not the frame's actual style, so both must change together.
    bool highlighted_ = false;
};

} // namespace app
