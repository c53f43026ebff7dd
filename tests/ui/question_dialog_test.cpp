/*
 * Opens a question dialog, sends it one key press and compares the answer with the one expected
 * for that key, with and without a leading button.
 */
#include "support/test_support.h"
#include "ui/dialog_actions.h"
#include "ui/question_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <optional>

namespace {

std::optional<bool> answerAfterKey(app::QuestionDialog& dialog, Qt::Key key)
{
    auto task = app::openDialog(&dialog);
    // runTask returns only with the answer, so the press is queued first and arrives while the
    // task runs. The captured references stay valid because this function is still waiting then.
    QTimer::singleShot(0, &dialog, [&] {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &press);
    });
    return testing_support::runTask(std::move(task));
}

} // namespace

// Enter and Escape never give the yes that deletes or replaces, however emphasised it is.
TEST(QuestionDialog, EnterAndEscapeKeepThingsAsTheyAre)
{
    struct Case {
        const char* name;
        bool leading;
        Qt::Key key;
        // An empty optional is not equal to false, so a dialog that answered Escape with a plain
        // no would fail.
        std::optional<bool> answer;
    };
    const Case cases[] = {
        {"enter", false, Qt::Key_Return, false},
        {"keypad enter", false, Qt::Key_Enter, false},
        {"escape", false, Qt::Key_Escape, std::nullopt},
        {"enter with a leading button", true, Qt::Key_Return, std::nullopt},
        {"escape with a leading button", true, Qt::Key_Escape, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::QuestionDialog dialog(QStringLiteral("Löschen?"), QStringLiteral("Text"), QStringLiteral("Abbrechen"),
                                   QStringLiteral("Jetzt löschen"), QStringLiteral("delete_forever"));
        if (c.leading)
            dialog.addLeadingButton(QStringLiteral("Abbrechen"));
        // In a Qt dialog Enter presses the default button, and an autoDefault button can become
        // that by taking the focus, so both must be off.
        EXPECT_FALSE(dialog.yesButton()->isDefault());
        EXPECT_FALSE(dialog.yesButton()->autoDefault());
        EXPECT_EQ(answerAfterKey(dialog, c.key), c.answer);
    }
}
