/*
 * Checks how a library view layout is read from JSON and that a written layout reads back equal.
 * Text goes through read() into fromJson(), and the resulting fields are compared with fixed
 * values or with defaults(). Bad values inside a field are dropped, replaced or clamped, while a
 * container of the wrong type throws.
 */
#include "core/json/json_read.h"
#include "document/library_view_settings.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using app::LibraryDetail;
using app::LibraryViewSettings;

namespace {
// Malformed text gives an empty object here, which reads as the defaults, so a slip in a literal
// shows up as default values and not as a parse error.
LibraryViewSettings read(const char* json)
{
    return LibraryViewSettings::fromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}
} // namespace

TEST(LibraryViewSettings, DefaultsShowSevenColumnsInCanonicalOrder)
{
    const LibraryViewSettings d = LibraryViewSettings::defaults();
    EXPECT_EQ(d.visibleDetails.items(),
              QList<LibraryDetail>({LibraryDetail::artist, LibraryDetail::album, LibraryDetail::genre,
                                    LibraryDetail::year, LibraryDetail::lastPlayedAt, LibraryDetail::playCount,
                                    LibraryDetail::rating}));
    // The order covers 18 details although seven are visible, so hidden columns have a place too.
    EXPECT_EQ(d.columnOrder.size(), 18);
    EXPECT_EQ(d.columnOrder.first(), LibraryDetail::artist);
    EXPECT_EQ(d.columnOrder.last(), LibraryDetail::fileSize);
    EXPECT_EQ(d.titleColumnWidth, 225);
    EXPECT_EQ(d.sortKey, QStringLiteral("title"));
    EXPECT_TRUE(d.sortAscending);
    EXPECT_EQ(LibraryViewSettings::fromJson(QJsonValue(3)), d);
    EXPECT_EQ(read("{}"), d);
}

TEST(LibraryViewSettings, ReadingRulesForEachField)
{
    // The unknown name is dropped, the known ones lead in their stored order, and the rest follow
    // in canonical order: rating, artist, album and so on up to fileSize at index 17.
    const LibraryViewSettings order = read(R"({"columnOrder":["rating","nothing","artist"]})");
    ASSERT_EQ(order.columnOrder.size(), 18);
    EXPECT_EQ(order.columnOrder[0], LibraryDetail::rating);
    EXPECT_EQ(order.columnOrder[1], LibraryDetail::artist);
    EXPECT_EQ(order.columnOrder[2], LibraryDetail::album);
    EXPECT_EQ(order.columnOrder[17], LibraryDetail::fileSize);

    // An empty list, or one without a known name, falls back to the default columns instead of
    // giving a view without details.
    EXPECT_EQ(read(R"({"visibleDetails":[]})").visibleDetails, app::defaultVisibleDetails());
    EXPECT_EQ(read(R"({"visibleDetails":["nothing"]})").visibleDetails, app::defaultVisibleDetails());
    // Duplicates collapse and the stored order is not kept: bpm, artist, bpm becomes artist, bpm.
    EXPECT_EQ(read(R"({"visibleDetails":["bpm","artist","bpm"]})").visibleDetails.items(),
              QList<LibraryDetail>({LibraryDetail::artist, LibraryDetail::bpm}));

    // Column widths are clamped to 80 to 360, so 10 gives 80 and 1000 gives 360. Numeric text is
    // parsed, other text gives 160, and the unknown key x is kept. The title has its own range, up
    // to 480. The text "false" is no boolean, so sortAscending stays true.
    const LibraryViewSettings widths =
        read(R"({"columnWidths":{"artist":"abc","album":10,"genre":1000,"year":"200.5","x":99},)"
             R"("titleColumnWidth":1000,"sortKey":5,"sortAscending":"false"})");
    EXPECT_EQ(widths.columnWidths.value(QStringLiteral("artist")), 160);
    EXPECT_EQ(widths.columnWidths.value(QStringLiteral("album")), 80);
    EXPECT_EQ(widths.columnWidths.value(QStringLiteral("genre")), 360);
    EXPECT_EQ(widths.columnWidths.value(QStringLiteral("year")), 200.5);
    EXPECT_EQ(widths.columnWidths.value(QStringLiteral("x")), 99);
    EXPECT_EQ(widths.titleColumnWidth, 480);
    EXPECT_EQ(widths.sortKey, QStringLiteral("5"));
    EXPECT_TRUE(widths.sortAscending);

    EXPECT_EQ(read(R"({"titleColumnWidth":"abc"})").titleColumnWidth, 225);
    EXPECT_EQ(read(R"({"titleColumnWidth":20})").titleColumnWidth, 150);
}

TEST(LibraryViewSettings, WrongContainerTypesThrow)
{
    for (const char* json : {R"({"visibleDetails":"artist"})", R"({"columnOrder":{}})", R"({"columnWidths":[]})"}) {
        EXPECT_THROW(read(json), app::json::JsonTypeError) << json;
    }
}

TEST(LibraryViewSettings, WrittenLayoutReadsBackEqual)
{
    // The widths lie inside the reader's limits, because clamping on the way back would break the
    // final comparison.
    LibraryViewSettings s;
    s.visibleDetails = {LibraryDetail::bpm, LibraryDetail::fileSize};
    s.columnOrder = app::allLibraryDetails();
    std::reverse(s.columnOrder.begin(), s.columnOrder.end());
    s.columnWidths.insert(QStringLiteral("bpm"), 90.5);
    s.titleColumnWidth = 300;
    s.sortKey = QStringLiteral("bpm");
    s.sortAscending = false;
    const QByteArray bytes = s.toJsonBytes();
    // Checking the raw bytes pins the key order. The reversed order starts with fileSize, the last
    // canonical detail, and a whole double keeps its decimal, so 300 is written as 300.0.
    EXPECT_TRUE(bytes.startsWith(R"({"visibleDetails":["bpm","fileSize"],"columnOrder":["fileSize",)"));
    EXPECT_TRUE(bytes.endsWith(R"("columnWidths":{"bpm":90.5},"titleColumnWidth":300.0,"sortKey":"bpm","sortAscending":false})"));
    EXPECT_EQ(LibraryViewSettings::fromJson(QJsonDocument::fromJson(bytes).object()), s);
}
