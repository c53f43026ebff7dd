/*
 * Pins down the text formats for durations, byte sizes and counts, and the answers that the dialog
 * helpers give. The dialog test opens a dialog, closes it in a different way per case from a
 * timer, and runs the returned task to its end to read the answer. The last test checks that a
 * hidden dialog is not offered as the parent of a new one.
 */
#include "support/test_support.h"
#include "ui/dialog_actions.h"
#include "ui/formatters.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>

#include <functional>
#include <optional>

using namespace std::chrono_literals;

TEST(Formatters, DurationsAndByteSizes)
{
    // Seconds are cut, not rounded, and minutes run on past the hour: 59900 ms is 0:59, and
    // 4503000 ms is 75 minutes and 3 seconds.
    const std::pair<std::chrono::milliseconds, const char*> durations[] = {
        {0ms, "0:00"},       {59900ms, "0:59"},    {61000ms, "1:01"},        {3600000ms, "60:00"},
        {3599999ms, "59:59"}, {4503000ms, "75:03"}, {36000000ms, "600:00"},
    };
    for (const auto& [duration, text] : durations)
        EXPECT_EQ(app::formatDuration(duration), QString::fromUtf8(text)) << duration.count();

    // The unit is chosen before rounding, so 1048575 bytes read 1024.0 KB, not 1.0 MB. GB has two
    // decimals and takes the larger sizes too: 5 * 1024 GB stays 5120.00 GB.
    const std::pair<qint64, const char*> sizes[] = {
        {0, "0 B"},          {1023, "1023 B"},        {-5, "-5 B"},           {1024, "1.0 KB"},
        {1536, "1.5 KB"},    {1048575, "1024.0 KB"},  {1048576, "1.0 MB"},    {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"}, {5497558138880LL, "5120.00 GB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(app::formatBytes(bytes), QString::fromUtf8(text)) << bytes;

    // Groups of three digits are parted by a dot, as in German; 999 needs none.
    const std::pair<qint64, const char*> counts[] = {
        {0, "0"}, {999, "999"}, {1000, "1.000"}, {6200, "6.200"}, {1234567, "1.234.567"}, {-6200, "-6.200"},
    };
    for (const auto& [count, text] : counts)
        EXPECT_EQ(app::formatCount(count), QString::fromUtf8(text)) << count;
}

TEST(DialogActions, OnlyConfirmCountsAsYes)
{
    struct Case {
        const char* name;
        std::function<void(QDialog*)> close;
        // Empty when the dialog went away without an answer, which is kept apart from a clear No.
        std::optional<bool> result;
    };
    const Case cases[] = {
        {"confirm", app::confirmDialog, true},
        {"cancel", app::cancelDialog, false},
        {"close", app::closeDialog, std::nullopt},
        {"dismiss", app::dismissDialog, std::nullopt},
        {"escape",
         [](QDialog* d) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(d, &escape);
         },
         std::nullopt},
        {"window closed", [](QDialog* d) { d->close(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        QDialog dialog;
        auto task = app::openDialog(&dialog);
        EXPECT_TRUE(dialog.isVisible()) << c.name;
        // Queued, so the close runs from the event loop once the task is being waited for.
        QTimer::singleShot(0, &dialog, [&] { c.close(&dialog); });
        const std::optional<bool> result = testing_support::runTask(std::move(task));
        EXPECT_EQ(result, c.result) << c.name;
        // Comparing an empty optional with true gives false, so a dismissed dialog must not count
        // as confirmed.
        EXPECT_EQ(app::isConfirmed(result), c.result == true) << c.name;
    }
}

TEST(DialogActions, ANewDialogIsNeverParentedToAClosedOne)
{
    QWidget window;
    window.show();
    auto* closed = new QDialog(&window);
    closed->show();
    QApplication::setActiveWindow(closed);
    closed->hide();
    // Activation may still name the hidden dialog until the window system catches up.
    QApplication::setActiveWindow(closed);
    QWidget* parent = app::dialogParentWindow();
    EXPECT_NE(parent, closed);
    EXPECT_TRUE(parent == nullptr || parent == &window);
    // Deleting the child first takes it out of the window's children, so the window does not
    // delete it again.
    delete closed;
}
