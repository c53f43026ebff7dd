/*
 * Exercises a two-ended method channel inside one process: one end invokes a method by name, the
 * handler on the opposite end answers, and the ChannelReply that comes back is checked. Responder
 * supplies the handler; its counters show whether a call arrived at all, which the reply alone
 * does not tell. Calls are delivered on a later turn of the event loop, so tests hand the task to
 * runTask or pump with waitUntil before they look at those counters. The last test covers the
 * registry that creates channels by name and finds them again.
 */
#include "core/method_channel.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QPointer>

#include <chrono>
#include <memory>
#include <stdexcept>

using app::ChannelEnd;
using app::ChannelRegistry;
using app::ChannelReply;
using app::MethodChannel;
using testing_support::runTask;
using testing_support::waitUntil;

// GoogleTest finds this by argument-dependent lookup, so it has to be in QString's own namespace,
// the global one; inside the anonymous namespace below it would be overlooked. Being inline, the
// same definition may appear in several sources linked into one program.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// The far end of a call in these tests: records what arrives and answers by method name.
// "wait" answers only after release(); handlers are member coroutines, as in the app.
class Responder : public QObject {
    Q_OBJECT
public:
    // Counts arrivals, not answers: it goes up before any branch, so calls that throw or are still
    // waiting are included.
    int calls = 0;
    QString lastMethod;
    QVariant lastArgument;
    // Rises only after a "wait" call has been resumed, which shows that the handler ran on even
    // when its caller already had an error reply.
    int finishedWaits = 0;

    // The returned handler points to this object, so the Responder must outlive every call it
    // serves.
    app::ChannelHandler handler()
    {
        // The lambda is deliberately no coroutine: it only starts the member coroutine, whose
        // frame holds this and its own arguments. A lambda with co_await in it would read its
        // captures from the closure, which is gone once the handler is replaced during a wait.
        return [this](QString method, QVariant argument) { return handle(std::move(method), std::move(argument)); };
    }

    // Parameters are taken by value because the coroutine may suspend; references could dangle by
    // the time it resumes.
    QCoro::Task<ChannelReply> handle(QString method, QVariant argument)
    {
        ++calls;
        lastMethod = method;
        lastArgument = argument;
        if (method == QLatin1String("echo"))
            co_return ChannelReply::success(argument);
        // The argument is returned as the details, so a test can compare what it sent with what
        // came back.
        if (method == QLatin1String("fail"))
            co_return ChannelReply::error(QStringLiteral("E_BUSY"), QStringLiteral("Gerät belegt"), argument);
        // Thrown in a coroutine body, this is stored in the task and surfaces when the task is
        // awaited; it does not leave the call to handle().
        if (method == QLatin1String("throw"))
            throw std::runtime_error("kaputt");
        // Suspends first, so the channel already holds an unfinished task when the exception
        // occurs.
        if (method == QLatin1String("throwLater")) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(1));
            throw std::runtime_error("später kaputt");
        }
        if (method == QLatin1String("badResult"))
            co_return ChannelReply::success(QDateTime::currentDateTimeUtc());
        if (method == QLatin1String("wait")) {
            // A signal emitted before this point is missed. Nothing suspends between ++calls and
            // here, so once a test sees the count go up, the handler is already listening and
            // release() will reach it.
            co_await qCoro(this, &Responder::released);
            ++finishedWaits;
            co_return ChannelReply::success(QStringLiteral("after wait"));
        }
        co_return ChannelReply::notImplemented();
    }

    void release() { emit released(); }

signals:
    void released();
};

// A handler that fails before it has a task to return.
QCoro::Task<ChannelReply> throwingHandler(QString, QVariant)
{
    // With no co_ keyword this is an ordinary function, so the exception goes straight to whoever
    // calls the handler and no task ever stores it.
    throw std::logic_error("sofort kaputt");
}

// Member pointers to the two accessors let one test body run both ways; name labels the failures.
struct Direction {
    const char* name;
    ChannelEnd* (MethodChannel::*caller)() const;
    ChannelEnd* (MethodChannel::*callee)() const;
};

const Direction directions[] = {
    {"app to host", &MethodChannel::appEnd, &MethodChannel::hostEnd},
    {"host to app", &MethodChannel::hostEnd, &MethodChannel::appEnd},
};

class MethodChannelTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so every test starts with zero counters and
    // no handler on either end.
    std::unique_ptr<MethodChannel> channel = std::make_unique<MethodChannel>(QStringLiteral("zorviks/test"));
    Responder responder;
};

} // namespace

TEST_F(MethodChannelTest, RoundTripInBothDirections)
{
    // Each entry tests a different risk: non-ASCII text, a fraction, a bool, bytes that are not
    // valid UTF-8 (0x89 with an explicit length of 4), an integer beyond 32 bits (2^40 =
    // 1099511627776), and an invalid QVariant inside a nested list.
    const QVariantMap argument{
        {QStringLiteral("title"), QString::fromUtf8("Für Elise")},
        {QStringLiteral("position"), 12.5},
        {QStringLiteral("playing"), true},
        {QStringLiteral("cover"), QByteArray("\x89PNG", 4)},
        {QStringLiteral("ids"), QVariantList{1, qint64(1) << 40, QVariant()}},
    };
    for (const Direction& d : directions) {
        // A new Responder per direction keeps the expected count at 1 in both passes. It dies at
        // the end of the pass while the channel lives on, hence the clearHandler() below.
        Responder far;
        (channel.get()->*d.callee)()->setHandler(far.handler());
        const ChannelReply reply = runTask((channel.get()->*d.caller)()->invoke(QStringLiteral("echo"), argument));
        EXPECT_EQ(reply.kind, ChannelReply::Kind::Success) << d.name;
        EXPECT_EQ(reply.value, QVariant(argument)) << d.name;
        EXPECT_EQ(far.calls, 1) << d.name;
        EXPECT_EQ(far.lastMethod, QStringLiteral("echo")) << d.name;
        EXPECT_EQ(far.lastArgument, QVariant(argument)) << d.name;
        // The caller's own handler is not the one that answers.
        EXPECT_EQ(responder.calls, 0) << d.name;
        (channel.get()->*d.callee)()->clearHandler();
    }
}

TEST_F(MethodChannelTest, ReplyArrivesOnALaterTurn)
{
    channel->hostEnd()->setHandler(responder.handler());
    QCoro::Task<ChannelReply> task = channel->appEnd()->invoke(QStringLiteral("echo"), 5);
    // No events are processed between invoke() and these two checks, so they cannot race with the
    // delivery.
    EXPECT_FALSE(task.isReady());
    EXPECT_EQ(responder.calls, 0);
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
    const ChannelReply reply = runTask(std::move(task));
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_EQ(reply.value, QVariant(5));
}

TEST_F(MethodChannelTest, NotImplementedAndNoHandlerAreDistinct)
{
    // NoHandler and NotImplemented differ in kind, yet isMissingImplementation() is true for both.
    const ChannelReply noHandler = runTask(channel->appEnd()->invoke(QStringLiteral("echo")));
    EXPECT_EQ(noHandler.kind, ChannelReply::Kind::NoHandler);
    EXPECT_TRUE(noHandler.isMissingImplementation());

    channel->hostEnd()->setHandler(responder.handler());
    const ChannelReply unknown = runTask(channel->appEnd()->invoke(QStringLiteral("unknownMethod")));
    EXPECT_EQ(unknown.kind, ChannelReply::Kind::NotImplemented);
    EXPECT_TRUE(unknown.isMissingImplementation());
    // The recorded name proves that the handler was asked and declined, unlike in the first call.
    EXPECT_EQ(responder.lastMethod, QStringLiteral("unknownMethod"));

    // A handler on the calling end does not answer its own calls.
    channel->hostEnd()->clearHandler();
    channel->appEnd()->setHandler(responder.handler());
    EXPECT_EQ(runTask(channel->appEnd()->invoke(QStringLiteral("echo"))).kind, ChannelReply::Kind::NoHandler);
}

TEST_F(MethodChannelTest, ErrorRepliesKeepCodeMessageAndDetails)
{
    channel->hostEnd()->setHandler(responder.handler());
    const QVariantMap details{{QStringLiteral("retry"), 3}};
    const ChannelReply reply = runTask(channel->appEnd()->invoke(QStringLiteral("fail"), details));
    EXPECT_EQ(reply.kind, ChannelReply::Kind::Error);
    EXPECT_FALSE(reply.isMissingImplementation());
    EXPECT_EQ(reply.code, QStringLiteral("E_BUSY"));
    EXPECT_EQ(reply.message, QString::fromUtf8("Gerät belegt"));
    EXPECT_EQ(reply.details, QVariant(details));
}

TEST_F(MethodChannelTest, ThrowingHandlersAnswerWithAnError)
{
    channel->hostEnd()->setHandler(responder.handler());
    // With throwingHandler below, these cover three moments of failure: before the first
    // suspension, after one, and before a task exists.
    const struct {
        const char* method;
        const char* message;
    } cases[] = {{"throw", "kaputt"}, {"throwLater", "später kaputt"}};
    for (const auto& c : cases) {
        const ChannelReply reply = runTask(channel->appEnd()->invoke(QString::fromUtf8(c.method)));
        EXPECT_EQ(reply.kind, ChannelReply::Kind::Error) << c.method;
        // Only the exception's text has to appear somewhere in the message; its exact wording is
        // left open.
        EXPECT_TRUE(reply.message.contains(QString::fromUtf8(c.message))) << c.method << ": " << reply.message.toStdString();
    }

    channel->hostEnd()->setHandler(throwingHandler);
    const ChannelReply reply = runTask(channel->appEnd()->invoke(QStringLiteral("any")));
    EXPECT_EQ(reply.kind, ChannelReply::Kind::Error);
    EXPECT_TRUE(reply.message.contains(QStringLiteral("sofort kaputt"))) << reply.message.toStdString();

    // The channel still works afterwards.
    channel->hostEnd()->setHandler(responder.handler());
    EXPECT_TRUE(runTask(channel->appEnd()->invoke(QStringLiteral("echo"), 1)).isSuccess());
}

TEST_F(MethodChannelTest, OnlyCodecValuesCross)
{
    channel->hostEnd()->setHandler(responder.handler());
    // The unsupported date sits inside a list, so checking the outer type alone would let it
    // through. The count of 0 shows the call was refused before the handler ran.
    const ChannelReply badArgument =
        runTask(channel->appEnd()->invoke(QStringLiteral("echo"), QVariantList{1, QDateTime::currentDateTimeUtc()}));
    EXPECT_EQ(badArgument.kind, ChannelReply::Kind::Error);
    EXPECT_EQ(responder.calls, 0);

    const ChannelReply badResult = runTask(channel->appEnd()->invoke(QStringLiteral("badResult")));
    EXPECT_EQ(badResult.kind, ChannelReply::Kind::Error);
    // This call did reach the handler, and only its result was refused; the bad argument above
    // added nothing to the count.
    EXPECT_EQ(responder.calls, 1);
}

TEST_F(MethodChannelTest, WaitingHandlerAnswersWhenItIsDone)
{
    channel->hostEnd()->setHandler(responder.handler());
    QCoro::Task<ChannelReply> task = channel->appEnd()->invoke(QStringLiteral("wait"));
    ASSERT_TRUE(waitUntil([&] { return responder.calls == 1; }));
    // Replacing the handler does not disturb the call it is serving.
    channel->hostEnd()->clearHandler();
    // Gives a wrongly early reply the chance to arrive before the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(task.isReady());
    responder.release();
    const ChannelReply reply = runTask(std::move(task));
    EXPECT_TRUE(reply.isSuccess());
    EXPECT_EQ(reply.value, QVariant(QStringLiteral("after wait")));
}

// Whichever part goes away while a handler waits, the caller gets an error reply, and the
// handler finishing later harms nothing.
TEST_F(MethodChannelTest, DestroyingAnEndOrTheChannelEndsWaitingCalls)
{
    enum class Gone { CallingEnd, ServingEnd, Channel };
    const struct {
        const char* name;
        Gone gone;
    } cases[] = {
        {"calling end", Gone::CallingEnd},
        {"serving end", Gone::ServingEnd},
        {"whole channel", Gone::Channel},
    };
    for (const auto& c : cases) {
        // Each case destroys part of its channel, so each gets its own.
        auto local = std::make_unique<MethodChannel>(QStringLiteral("zorviks/temporary"));
        Responder far;
        local->hostEnd()->setHandler(far.handler());
        QCoro::Task<ChannelReply> task = local->appEnd()->invoke(QStringLiteral("wait"));
        ASSERT_TRUE(waitUntil([&] { return far.calls == 1; })) << c.name;
        // Makes sure that the reply checked below is caused by the deletion and was not there
        // before.
        ASSERT_FALSE(task.isReady()) << c.name;

        switch (c.gone) {
        case Gone::CallingEnd:
            // The end is deleted behind the channel's back; the reset at the end of the loop shows
            // that the channel does not delete it a second time.
            delete local->appEnd();
            break;
        case Gone::ServingEnd:
            delete local->hostEnd();
            break;
        case Gone::Channel:
            local.reset();
            break;
        }
        const ChannelReply reply = runTask(std::move(task));
        EXPECT_EQ(reply.kind, ChannelReply::Kind::Error) << c.name;
        EXPECT_FALSE(reply.code.isEmpty()) << c.name;

        // The handler resumes after its caller was answered, so its result has nowhere to go.
        // Waiting for it and processing events lets that late path run before the channel is torn
        // down.
        far.release();
        EXPECT_TRUE(waitUntil([&] { return far.finishedWaits == 1; })) << c.name;
        QCoreApplication::processEvents();
        local.reset(); // the channel with one end already gone
    }
}

TEST_F(MethodChannelTest, CallsAfterTheOtherEndIsGoneFail)
{
    // A handler on the calling end, so a call wrongly routed back to its sender would succeed and
    // be noticed.
    channel->appEnd()->setHandler(responder.handler());
    QPointer<ChannelEnd> app = channel->appEnd();
    delete channel->hostEnd();
    const ChannelReply reply = runTask(app->invoke(QStringLiteral("echo")));
    EXPECT_EQ(reply.kind, ChannelReply::Kind::Error);
    // A vanished end is a plain error, so callers can tell it from a method nobody implements.
    EXPECT_FALSE(reply.isMissingImplementation());
}

TEST_F(MethodChannelTest, CallingEndGoneBeforeTheCallIsSent)
{
    channel->hostEnd()->setHandler(responder.handler());
    QCoro::Task<ChannelReply> task = channel->appEnd()->invoke(QStringLiteral("echo"), 1);
    // No event loop turn has passed, so the call is still pending when its sender disappears.
    delete channel->appEnd();
    const ChannelReply reply = runTask(std::move(task));
    EXPECT_EQ(reply.kind, ChannelReply::Kind::Error);
    QCoreApplication::processEvents();
    // Checked after pumping events, since a call still queued would only show up then.
    EXPECT_EQ(responder.calls, 0);
}

TEST(ChannelRegistryTest, CreatesOneChannelPerName)
{
    ChannelRegistry registry;
    // Looking up a name does not create the channel.
    EXPECT_EQ(registry.channel(QStringLiteral("zorviks/taskbar_player")), nullptr);
    MethodChannel* taskbar = registry.create(QStringLiteral("zorviks/taskbar_player"));
    ASSERT_NE(taskbar, nullptr);
    EXPECT_EQ(taskbar->name(), QStringLiteral("zorviks/taskbar_player"));
    // Creating an existing name hands back the same object, so pointers obtained earlier stay
    // good.
    EXPECT_EQ(registry.create(QStringLiteral("zorviks/taskbar_player")), taskbar);
    EXPECT_EQ(registry.channel(QStringLiteral("zorviks/taskbar_player")), taskbar);

    MethodChannel* other = registry.create(QStringLiteral("zorviks/speaking_mode"));
    EXPECT_NE(other, taskbar);
    EXPECT_EQ(registry.channel(QStringLiteral("zorviks/speaking_mode")), other);
    EXPECT_EQ(registry.channel(QStringLiteral("zorviks/unknown")), nullptr);

    // A channel that goes away is no longer found, and the name can be created again.
    delete other;
    EXPECT_EQ(registry.channel(QStringLiteral("zorviks/speaking_mode")), nullptr);
    MethodChannel* again = registry.create(QStringLiteral("zorviks/speaking_mode"));
    // Not compared with the deleted channel's pointer: the new one may be allocated at the same
    // address, so neither outcome would prove anything.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(registry.channel(QStringLiteral("zorviks/speaking_mode")), again);

    // Both ends of a registered channel talk to each other.
    Responder responder;
    again->appEnd()->setHandler(responder.handler());
    EXPECT_TRUE(runTask(again->hostEnd()->invoke(QStringLiteral("echo"), 1)).isSuccess());
}

#include "method_channel_test.moc"
