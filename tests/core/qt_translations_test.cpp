/*
 * Installs Qt's translations and checks the labels the folder dialog then shows. The dialog is
 * opened by a coroutine, so the test starts that as a task, waits for the dialog to appear, reads
 * its buttons and label, and finally rejects it so the task can end.
 */
#include "core/folder_choice.h"
#include "core/qt_translations.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

namespace {

// Qt marks the keyboard shortcut with an ampersand, so "&Abbrechen" is compared as "Abbrechen".
QString shownText(QString text) { return text.remove(u'&'); }

TEST(QtTranslations, TheFolderDialogSpeaksGerman)
{
    ASSERT_TRUE(app::installQtTranslations());
    EXPECT_TRUE(app::installQtTranslations()); // a second call keeps the one catalogue

    const auto done = testing_support::startTask([]() -> QCoro::Task<> {
        co_await app::chooseFolder(QStringLiteral("Ordner hinzufügen"));
    }());
    auto* dialog = testing_support::waitForDialog<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Cancel), nullptr);
    EXPECT_EQ(shownText(buttons->button(QDialogButtonBox::Cancel)->text()), QStringLiteral("Abbrechen"));
    // This button carries the title passed to chooseFolder, not a text from the catalogue.
    EXPECT_EQ(shownText(buttons->button(QDialogButtonBox::Open)->text()), QStringLiteral("Ordner hinzufügen"));
    auto* lookIn = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(shownText(lookIn->text()), QStringLiteral("Suchen in:"));

    // Closing the dialog lets chooseFolder finish; the wait keeps the coroutine from outliving the
    // test.
    dialog->reject();
    EXPECT_TRUE(testing_support::waitUntil([&] { return *done; }));
}

} // namespace
