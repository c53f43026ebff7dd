/*
 * Drives the gate through small coroutines on the Qt event loop and watches its counts of held and
 * running writes. A writer counts as in progress while it keeps its Pass, and close finishes once
 * no such writer is left. A started task runs at once up to its first suspension and reports its
 * end through a flag, so a flag checked without waitUntil demands completion on the spot.
 */
#include "core/app_support_writes.h"
#include "core/own_error.h"

#include "support/test_support.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoro/QCoroTimer>

#include <chrono>

#include <memory>
#include <optional>

namespace {

using app::AppSupportWrites;
using testing_support::runTask;
using testing_support::waitUntil;

// A writer that records whether it got its pass, and holds it until told to let go.
struct Writer {
    // Empty until enter has returned; then true with a pass, false when the writer was stopped.
    std::optional<bool> passed;
    bool letGo = false;
};

// The pass is a local of the coroutine, so the write stays in progress until letGo ends the loop.
// The gate comes by reference and must outlive the task; stop and writer are shared, so the frame
// keeps them alive.
QCoro::Task<> write(AppSupportWrites& gate, std::shared_ptr<AppSupportWrites::Stop> stop,
                    std::shared_ptr<Writer> writer)
{
    auto entering = gate.enter(std::move(stop));
    std::optional<AppSupportWrites::Pass> pass = co_await entering;
    writer->passed = pass.has_value();
    while (pass && !writer->letGo) {
        // A zero sleep gives the event loop a turn; a plain loop would block the test that sets
        // letGo.
        auto turn = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await turn;
    }
}

void runPostedEvents()
{
    // Several rounds, since handling one event may post another. This suits checks that something
    // has not happened, where there is no condition to wait for.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

TEST(AppSupportWritesTest, CloseWaitsForTheWriteInProgressAndHoldsLaterOnesUntilOpen)
{
    AppSupportWrites gate;
    auto first = std::make_shared<Writer>();
    auto running = testing_support::startTask(write(gate, std::make_shared<AppSupportWrites::Stop>(), first));
    ASSERT_TRUE(waitUntil([&] { return first->passed.has_value(); }));

    auto closed = testing_support::startTask(gate.close());
    runPostedEvents();
    // The first writer still has its pass, so close is pending, yet the gate already counts as
    // closed.
    EXPECT_FALSE(*closed);
    EXPECT_FALSE(gate.isOpen());

    auto later = std::make_shared<Writer>();
    auto held = testing_support::startTask(write(gate, std::make_shared<AppSupportWrites::Stop>(), later));
    first->letGo = true;
    ASSERT_TRUE(waitUntil([&] { return *closed; }));
    EXPECT_TRUE(*running);
    runPostedEvents();
    // The end of the first write completes close but does not admit the held writer; that takes
    // open.
    EXPECT_FALSE(later->passed.has_value());
    EXPECT_EQ(gate.held(), 1);

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return later->passed.has_value(); }));
    EXPECT_TRUE(*later->passed);
    later->letGo = true;
    ASSERT_TRUE(waitUntil([&] { return *held; }));
    EXPECT_EQ(gate.writesInProgress(), 0);
}

TEST(AppSupportWritesTest, AStoppedWriterLeavesTheWaitWithoutAPass)
{
    // Stopped while it waits, once the gate has opened but before the writer ran on, and
    // before it came to the gate at all.
    enum class When { waiting, afterOpen, before };
    for (const When when : {When::waiting, When::afterOpen, When::before}) {
        AppSupportWrites gate;
        runTask(gate.close());
        auto stop = std::make_shared<AppSupportWrites::Stop>();
        if (when == When::before)
            stop->stop();
        auto writer = std::make_shared<Writer>();
        auto done = testing_support::startTask(write(gate, stop, writer));
        if (when == When::waiting)
            stop->stop();
        if (when == When::afterOpen) {
            // No event loop turn lies between open and stop, so the writer is released but has not
            // resumed when the stop arrives.
            gate.open();
            stop->stop();
        }
        ASSERT_TRUE(waitUntil([&] { return *done; })) << int(when);
        EXPECT_EQ(writer->passed, std::optional<bool>(false)) << int(when);
        EXPECT_EQ(gate.held(), 0) << int(when);
        EXPECT_EQ(gate.writesInProgress(), 0) << int(when);
        // A close after it does not wait for the writer that never wrote.
        gate.open();
        auto closed = testing_support::startTask(gate.close());
        // Checked without waiting: a pass wrongly counted for the stopped writer would leave this
        // close pending.
        EXPECT_TRUE(*closed) << int(when);
        gate.open();
        runPostedEvents();
    }
}

TEST(AppSupportWritesTest, StoppingOneWriterLeavesTheOthersHeld)
{
    AppSupportWrites gate;
    runTask(gate.close());
    auto stopped = std::make_shared<AppSupportWrites::Stop>();
    auto other = std::make_shared<Writer>();
    auto first = std::make_shared<Writer>();
    auto stoppedDone = testing_support::startTask(write(gate, stopped, first));
    auto otherDone = testing_support::startTask(write(gate, std::make_shared<AppSupportWrites::Stop>(), other));
    // Both writers reached the closed gate while being started, so the count is 2 before the event
    // loop runs.
    EXPECT_EQ(gate.held(), 2);
    stopped->stop();
    ASSERT_TRUE(waitUntil([&] { return *stoppedDone; }));
    EXPECT_EQ(gate.held(), 1);
    EXPECT_FALSE(other->passed.has_value());

    gate.open();
    ASSERT_TRUE(waitUntil([&] { return other->passed.has_value(); }));
    EXPECT_TRUE(*other->passed);
    // A second stop after the wait ended changes nothing.
    stopped->stop();
    other->letGo = true;
    ASSERT_TRUE(waitUntil([&] { return *otherDone; }));
}

// The error text a writer's enter ends with, or "passed".
QCoro::Task<> enterPlain(AppSupportWrites& gate, std::shared_ptr<QString> outcome)
{
    try {
        // Without a Stop, enter yields a Pass directly instead of an optional, so a refusal can
        // arrive only as an exception.
        auto entering = gate.enter();
        const AppSupportWrites::Pass pass = co_await entering;
        *outcome = QStringLiteral("passed");
    } catch (const app::OwnError& e) {
        *outcome = e.message();
    }
}

TEST(AppSupportWritesTest, ASealedGateFailsHeldAndLaterWritersAtOnceWithItsReason)
{
    AppSupportWrites gate;
    runTask(gate.close());
    auto held = std::make_shared<QString>();
    auto heldDone = testing_support::startTask(enterPlain(gate, held));
    QString stoppableError;
    // Gate and error are parameters because the coroutine frame stores those; captures would live
    // in the lambda object instead.
    auto stoppable = [](AppSupportWrites& gate, QString& error) -> QCoro::Task<> {
        try {
            auto entering = gate.enter(std::make_shared<AppSupportWrites::Stop>());
            co_await entering;
        } catch (const app::OwnError& e) {
            error = e.message();
        }
    };
    auto stoppableDone = testing_support::startTask(stoppable(gate, stoppableError));
    EXPECT_EQ(gate.held(), 2);

    const QString reason = QStringLiteral("Daten wiederhergestellt. Bitte starte den Player neu.");
    // Sealing wakes both kinds of waiter, with and without a Stop, by letting their enter throw
    // the reason.
    gate.seal(reason);
    ASSERT_TRUE(waitUntil([&] { return *heldDone && *stoppableDone; }));
    EXPECT_EQ(*held, reason);
    EXPECT_EQ(stoppableError, reason);
    EXPECT_EQ(gate.held(), 0);

    // Later writers fail without a turn of waiting, and opening changes nothing.
    gate.open();
    EXPECT_FALSE(gate.isOpen());
    auto later = std::make_shared<QString>();
    auto laterDone = testing_support::startTask(enterPlain(gate, later));
    EXPECT_TRUE(*laterDone);
    EXPECT_EQ(*later, reason);
    EXPECT_EQ(gate.writesInProgress(), 0);
}

} // namespace
