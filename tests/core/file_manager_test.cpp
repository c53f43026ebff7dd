/*
 * Checks the argument that makes Explorer select a file: /select, and then the path in double
 * quotes, with backslashes on Windows and unchanged elsewhere.
 */
#include "core/file_manager.h"

#include <gtest/gtest.h>

using namespace app;

TEST(FileManager, TheExplorerArgumentSelectsTheQuotedNativePath)
{
    // The paths hold blanks and commas, which must stay inside the quotes.
    const struct {
        const char* path;
        const char* argument;
    } cases[] = {
#ifdef Q_OS_WIN
        {"C:/Musik/Mein Lied, live.mp3", "/select,\"C:\\Musik\\Mein Lied, live.mp3\""},
        {"C:\\A B\\c.mp3", "/select,\"C:\\A B\\c.mp3\""},
#else
        {"/home/u/Musik/Mein Lied, live.mp3", "/select,\"/home/u/Musik/Mein Lied, live.mp3\""},
        {"/a b/c,d/e.mp3", "/select,\"/a b/c,d/e.mp3\""},
#endif
    };
    for (const auto& c : cases)
        EXPECT_EQ(explorerSelectArgument(QString::fromUtf8(c.path)), QString::fromUtf8(c.argument)) << c.path;
}
