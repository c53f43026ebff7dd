#pragma once

#include "taskbar_presenter.h"

#include "core/method_channel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

namespace host {

// The host end of "zorviks/taskbar_player": "configure" and "update" go to the presenter,
// its button presses go back as "action" without waiting. Installs its handler for its own
// lifetime.
class TaskbarPlayerHost : public QObject {
    Q_OBJECT
public:
    TaskbarPlayerHost(app::ChannelEnd* hostEnd, std::unique_ptr<TaskbarPresenter> presenter, QObject* parent = nullptr);
    ~TaskbarPlayerHost() override;

    // The fields of an "update" argument that have the right type.
    static TaskbarUpdate readUpdate(const QVariant& argument);

private:
    QCoro::Task<app::ChannelReply> handle(QString method, QVariant argument);
    void sendAction(const std::string& action);

    QPointer<app::ChannelEnd> end_;
    std::unique_ptr<TaskbarPresenter> presenter_;
};

} // namespace host
