/*
 * Checks that a label and its extensions become one dialog filter text, and that the folder
 * offered as a start exists as a directory.
 */
#include "core/file_choice.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

TEST(FileChoice, FiltersReadInGermanAndTheDialogOpensInAnExistingFolder)
{
    EXPECT_EQ(app::fileChoiceFilterText(QStringLiteral("MediaMonkey-Datenbank"), {QStringLiteral("db")}),
              QStringLiteral("MediaMonkey-Datenbank (*.db)"));
    // The upper-case M3U comes out as *.m3u; several patterns are separated by a blank.
    EXPECT_EQ(app::fileChoiceFilterText(QStringLiteral("Playlists"), {QStringLiteral("M3U"), QStringLiteral("pls")}),
              QStringLiteral("Playlists (*.m3u *.pls)"));
    const QString start = app::fileChoiceStartFolder();
    EXPECT_TRUE(QFileInfo(start).isDir()) << start.toStdString();
}
