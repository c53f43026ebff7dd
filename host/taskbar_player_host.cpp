/*
 * Connects one channel end with a taskbar presenter in both directions. An incoming "update" map
 * is turned into a TaskbarUpdate and applied; a button's action travels back as an "action" call
 * that nobody awaits. Both callbacks hold a QPointer to the host instead of a bare pointer, and
 * the destructor removes them before the members go.
 */
#include "taskbar_player_host.h"

#include "core/task.h"

#include <QVariantMap>

#include <cmath>

namespace host {

namespace {

QCoro::Task<app::ChannelReply> notImplemented() { co_return app::ChannelReply::notImplemented(); }

std::optional<std::string> textAt(const QVariantMap& map, const char* key)
{
    const QVariant value = map.value(QLatin1String(key));
    // A missing key yields an invalid QVariant, which fails this test just as a wrong type does;
    // an empty string passes and stays a real value.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().toStdString();
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

TaskbarPlayerHost::TaskbarPlayerHost(app::ChannelEnd* hostEnd, std::unique_ptr<TaskbarPresenter> presenter,
                                     QObject* parent)
    : QObject(parent), end_(hostEnd), presenter_(std::move(presenter))
{
    QPointer<TaskbarPlayerHost> self(this);
    presenter_->setActionSink([self](const std::string& action) {
        if (self)
            self->sendAction(action);
    });
    if (!end_)
        return;
    end_->setHandler([self](QString method, QVariant argument) -> QCoro::Task<app::ChannelReply> {
        if (!self)
            return notImplemented();
        return self->handle(std::move(method), std::move(argument));
    });
}

TaskbarPlayerHost::~TaskbarPlayerHost()
{
    // The QPointer copies in the callbacks turn null only in ~QObject, after the members are
    // destroyed, so both callbacks are removed here. end_ is null if the channel end went first.
    if (end_)
        end_->clearHandler();
    // No press reaches a host that is gone.
    presenter_->setActionSink({});
}

TaskbarUpdate TaskbarPlayerHost::readUpdate(const QVariant& argument)
{
    TaskbarUpdate update;
    const QVariantMap map = argument.toMap();
    update.coverPath = textAt(map, "coverPath");
    const QVariant playing = map.value(QStringLiteral("isPlaying"));
    if (playing.typeId() == QMetaType::Bool)
        update.isPlaying = playing.toBool();
    update.title = textAt(map, "title");
    update.artist = textAt(map, "artist");
    const QVariant volume = map.value(QStringLiteral("volume"));
    if (isNumber(volume) && std::isfinite(volume.toDouble()))
        update.volume = volume.toDouble();
    return update;
}

QCoro::Task<app::ChannelReply> TaskbarPlayerHost::handle(QString method, QVariant argument)
{
    if (method == QLatin1String("configure")) {
        presenter_->ensure();
        co_return app::ChannelReply::success();
    }
    if (method == QLatin1String("update")) {
        // An argument that is no map changes nothing but is still answered with success.
        if (argument.typeId() == QMetaType::QVariantMap)
            presenter_->apply(readUpdate(argument));
        co_return app::ChannelReply::success();
    }
    co_return app::ChannelReply::notImplemented();
}

void TaskbarPlayerHost::sendAction(const std::string& action)
{
    if (!end_)
        return;
    // Nothing waits for the application: a failing or missing handler is dropped.
    app::detach(end_->invoke(QStringLiteral("action"), QString::fromStdString(action)));
}

} // namespace host

#include "moc_taskbar_player_host.cpp"
