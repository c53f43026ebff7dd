// Every reason of a failed file step, and of a program that does not start, is German,
// whatever the locale's own texts are.
#include "core/file_error_text.h"
#include "core/platform/platform_files.h"
#include "core/platform/platform_process.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <filesystem>
#include <system_error>

// Goes from bare numbers to a failed QFile and then to functions that return the text themselves,
// so one wording has to hold on each of these ways.
TEST(FileErrorText, SystemNumbersQtFilesAndFilesystemErrorsAreSaidInGerman)
{
    const std::vector<std::pair<int, QString>> numbers = {
        {ENOSPC, QStringLiteral("Nicht genug Speicherplatz auf dem Datenträger.")},
        {EACCES, QStringLiteral("Zugriff verweigert: keine Berechtigung.")},
        {ENOENT, QStringLiteral("Die Datei oder der Ordner wurde nicht gefunden.")},
        {EROFS, QStringLiteral("Der Datenträger ist schreibgeschützt.")},
        {EXDEV, QStringLiteral("Die Datei kann nicht auf einen anderen Datenträger verschoben werden.")},
    };
    // Each number goes in three times: as a plain int, and as an error_code of the generic and of
    // the system category. ENOSPC, for one, must give the same sentence each time, so the category
    // may not change the text.
    for (const auto& [number, text] : numbers) {
        EXPECT_EQ(app::fileErrorText(number), text) << number;
        EXPECT_EQ(app::fileErrorText(std::error_code(number, std::generic_category())), text) << number;
        EXPECT_EQ(app::fileErrorText(std::error_code(number, std::system_category())), text) << number;
    }
    // A number no file step meets is still a German sentence.
    EXPECT_TRUE(app::fileErrorText(EDOM).startsWith(QStringLiteral("Unerwarteter Dateifehler ")));

    const QString folder = testing_support::makeTempFolder();
    // The folder fehlt is not created, so the open fails for want of a path. The error is kept in
    // the QFile, which is why the object itself is handed over after the failed call.
    QFile missing(folder + QStringLiteral("/fehlt/datei"));
    EXPECT_FALSE(missing.open(QIODevice::ReadOnly));
    EXPECT_EQ(app::fileErrorText(missing), QStringLiteral("Die Datei oder der Ordner wurde nicht gefunden."));
    // Qt's own words for a failed copy name no number: the step is named instead.
    const QString source = testing_support::writeFile(folder + QStringLiteral("/a"), "a");
    // The source exists and only the target's folder is missing, so the failure belongs to the
    // copy and not to reading.
    QFile copied(source);
    EXPECT_FALSE(copied.copy(folder + QStringLiteral("/fehlt/b")));
    // Leaving out the first letter catches both Failure and failure in an English text.
    EXPECT_FALSE(app::fileErrorText(copied).contains(QStringLiteral("ailure")));

    // The file steps of the platform room say it in German too.
    testing_support::writeFile(folder + QStringLiteral("/blockiert"), "x");
    // blockiert is a regular file, so a folder below it cannot be made. This reason differs from a
    // missing path, which the next check covers.
    EXPECT_EQ(app::createFolder(folder + QStringLiteral("/blockiert/unter")), QStringLiteral("Ein Teil des Pfades ist kein Ordner."));
    EXPECT_EQ(app::writeFileDurably(folder + QStringLiteral("/fehlt/c"), "c"),
              QStringLiteral("Die Datei oder der Ordner wurde nicht gefunden."));
}

#ifndef Q_OS_WIN
TEST(FileErrorText, AProgramThatCannotStartSaysWhyInGerman)
{
    const QString folder = testing_support::makeTempFolder();
    // This file exists, so its failure has to be told apart from the two programs that are not
    // found.
    const QString plain = testing_support::writeFile(folder + QStringLiteral("/kein_programm"), "text");
    const QString missing = folder + QStringLiteral("/fehlt");
    const std::vector<std::pair<QString, QString>> cases = {
        {missing, QStringLiteral("Die Datei wurde nicht gefunden.")},
        {QStringLiteral("zorvik-gibt-es-nicht"), QStringLiteral("Die Datei wurde nicht gefunden.")},
        {plain, QStringLiteral("Die Datei ist kein ausführbares Programm oder darf nicht ausgeführt werden.")},
    };
    // The expected sentence carries the program as it was given, be it a full path or a bare name,
    // followed by the reason.
    for (const auto& [program, reason] : cases) {
        const QString text = QStringLiteral("Das Programm ") + program + QStringLiteral(" konnte nicht gestartet werden: ") + reason;
        EXPECT_EQ(app::startDetached(program, {}), text);
        // startDetached returns the sentence itself, while runToEnd puts it into startError of its
        // result; both must word it alike.
        EXPECT_EQ(app::runToEnd(program, {}).startError, text);
    }
}
#endif
