#pragma once

#include "app_export.h"

#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace app {

class PageContext;
struct BusyButton;

// The body of the card "Handy fernsteuern": the status button, the transport buttons, the
// error line, the current title, the volume and the phone's queue. It follows the page
// state's changes by itself.
class APP_EXPORT PhoneRemoteCardBody : public QWidget {
    Q_OBJECT
public:
    explicit PhoneRemoteCardBody(PageContext& page, QWidget* parent = nullptr);
    ~PhoneRemoteCardBody() override;

    void refresh();

private:
    void rebuildQueue();

    PageContext& page_;
    std::unique_ptr<BusyButton> status_;
    QToolButton* previous_;
    QToolButton* playPause_;
    QToolButton* next_;
    QLabel* error_;
    QWidget* stateBox_;
    QLabel* title_;
    QLabel* artist_;
    QSlider* volume_;
    QLabel* volumeLabel_;
    QLabel* queueCount_;
    QVBoxLayout* queueRows_;
    QPushButton* clearQueue_;
    QString shownQueueKey_;
};

// The whole card, for the devices page.
APP_EXPORT QWidget* phoneRemoteCard(PageContext& page, QWidget* parent = nullptr);

} // namespace app
