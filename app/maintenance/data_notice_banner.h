#pragma once

#include "app_export.h"

#include <QFrame>

class QLabel;

namespace app {

class PageContext;

// The lasting notices on the data folder (MaintenanceState::dataNotices), above the page;
// hidden while there are none.
class APP_EXPORT DataNoticeBanner : public QFrame {
    Q_OBJECT
public:
    explicit DataNoticeBanner(PageContext& page, QWidget* parent = nullptr);
    void refresh();
    QLabel* text() const { return text_; }

private:
    PageContext& page_;
    QLabel* text_;
};

} // namespace app
