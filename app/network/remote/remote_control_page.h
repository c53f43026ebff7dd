#pragma once

#include "app_export.h"
#include "ui/page_frame.h"

#include <QList>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace app {

class PageContext;

// Page 26: the access code and the addresses a phone reaches the remote control under.
class APP_EXPORT RemoteControlPage : public PageFrame {
    Q_OBJECT
public:
    explicit RemoteControlPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

private:
    PageContext& page_;
    QLabel* status_;
    QWidget* preparing_;
    QWidget* ready_;
    QLabel* code_;
    QVBoxLayout* addressColumn_;
    QList<QLabel*> addressLines_;
    QLabel* noAddress_;
};

} // namespace app
