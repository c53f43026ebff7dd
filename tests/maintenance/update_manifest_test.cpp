/*
 * Pins how update manifests are parsed from JSON, written back as JSON and given a publication
 * label. The parsing tests hand Qt JSON values to fromJson and tell its three results apart: a
 * record, an empty optional or an exception. The writing test goes the other way, comparing the
 * exact bytes before it reads them back. The label test changes the time zone of the whole
 * process, so it has to put the old one back.
 */
#include "maintenance/update_manifest.h"

#include "core/json/json_read.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using app::UpdateManifest;

namespace {

// A typo in the JSON text would not show up here: Qt then returns a null document whose object()
// is empty, so the test would see the same value as for "{}".
QJsonValue parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// The blanks around the version and the address make each caller check the trimming too. The
// placeholder sits right before the closing brace, so a non-empty `extra` has to bring its own
// leading comma.
std::optional<UpdateManifest> read(const QString& extra)
{
    const QByteArray json = QStringLiteral(R"({"version":" 1.6.0 ","packageUrl":" https://x/p.zip "%1})").arg(extra).toUtf8();
    return UpdateManifest::fromJson(QJsonDocument::fromJson(json).object());
}

} // namespace

TEST(UpdateManifest, ReadsFieldsByTheirRules)
{
    struct Case {
        const char* extra;
        QString sha256;
        QString packageType;
        qint64 schemaVersion;
        bool requiresBackup;
    };
    // The hash loses inner blanks and upper case, and an unknown package type falls back to zip.
    // Schema numbers are cut toward zero: 2.9 gives 2 and -2.9 gives -2, where rounding down would
    // give -3. A null number, the string "true" and an array in place of the object leave the
    // defaults 1 and false.
    const Case cases[] = {
        {R"(,"sha256":" AB CD ")", QStringLiteral("abcd"), QStringLiteral("zip"), 1, false},
        {R"(,"packageType":" Installer ")", {}, QStringLiteral("installer"), 1, false},
        {R"(,"packageType":"exe")", {}, QStringLiteral("zip"), 1, false},
        {R"(,"dataMigration":{"schemaVersion":2.9})", {}, QStringLiteral("zip"), 2, false},
        {R"(,"dataMigration":{"schemaVersion":-2.9})", {}, QStringLiteral("zip"), -2, false},
        {R"(,"dataMigration":{"schemaVersion":null})", {}, QStringLiteral("zip"), 1, false},
        {R"(,"dataMigration":{"requiresBackup":"true"})", {}, QStringLiteral("zip"), 1, false},
        {R"(,"dataMigration":{"requiresBackup":true})", {}, QStringLiteral("zip"), 1, true},
        {R"(,"dataMigration":[])", {}, QStringLiteral("zip"), 1, false},
    };
    for (const Case& c : cases) {
        const std::optional<UpdateManifest> manifest = read(QString::fromUtf8(c.extra));
        // This has to be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(manifest) << c.extra;
        EXPECT_EQ(manifest->version, QStringLiteral("1.6.0")) << c.extra;
        EXPECT_EQ(manifest->packageUrl, QStringLiteral("https://x/p.zip")) << c.extra;
        EXPECT_EQ(manifest->sha256, c.sha256) << c.extra;
        EXPECT_EQ(manifest->packageType, c.packageType) << c.extra;
        EXPECT_EQ(manifest->isInstaller(), c.packageType == QStringLiteral("installer")) << c.extra;
        EXPECT_EQ(manifest->schemaVersion, c.schemaVersion) << c.extra;
        EXPECT_EQ(manifest->requiresBackup, c.requiresBackup) << c.extra;
        EXPECT_EQ(manifest->message, QString()) << c.extra;
    }
}

TEST(UpdateManifest, ASchemaVersionOfAnotherTypeFailsTheRead)
{
    // Null means the default 1, but a string or an array throws. "2" is not converted, although it
    // reads like a number.
    for (const char* extra : {R"(,"dataMigration":{"schemaVersion":"2"})", R"(,"dataMigration":{"schemaVersion":[2]})"})
        EXPECT_THROW(read(QString::fromUtf8(extra)), app::json::JsonTypeError) << extra;
}

TEST(UpdateManifest, NoManifestWithoutAnObjectVersionOrAddress)
{
    EXPECT_FALSE(UpdateManifest::fromJson(QJsonDocument::fromJson("[1,2]").array()));
    EXPECT_FALSE(UpdateManifest::fromJson(QJsonValue(QStringLiteral("1.6"))));
    // A version of two blanks counts as missing, since it is empty after trimming.
    for (const char* json : {"{}", R"({"version":"  ","packageUrl":"u"})", R"({"version":"2","packageUrl":""})",
                             R"({"version":null,"packageUrl":"u"})"})
        EXPECT_FALSE(UpdateManifest::fromJson(parse(json))) << json;
    // Numbers are taken by their text.
    const auto numbered = UpdateManifest::fromJson(parse(R"({"version":7,"packageUrl":"u","notes":3})"));
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->version, QStringLiteral("7"));
    EXPECT_EQ(numbered->notes, QStringLiteral("3"));
}

TEST(UpdateManifest, WritesItsKeysInOrderAndReadsBackTheSameRecord)
{
    UpdateManifest manifest;
    manifest.version = QStringLiteral("1.6.0");
    manifest.packageUrl = QStringLiteral("https://example.invalid/p.exe");
    manifest.sha256 = QStringLiteral("ab12");
    // The leading blank has to survive writing and reading, so this field is not trimmed the way
    // version and address are.
    manifest.publishedAt = QStringLiteral(" 2026-03-05T22:30:00Z");
    manifest.notes = QStringLiteral("Neu: \"Zitate\"\nund Zeilen");
    manifest.schemaVersion = 3;
    manifest.requiresBackup = true;
    manifest.message = QStringLiteral("Bitte sichern");
    manifest.packageType = QStringLiteral("installer");
    const QByteArray json = manifest.toJson();
    // Comparing bytes fixes the key order. A QJsonObject sorts its keys, which would put
    // dataMigration first.
    EXPECT_EQ(json,
              QByteArray(R"({"version":"1.6.0","packageUrl":"https://example.invalid/p.exe","sha256":"ab12",)"
                         R"("publishedAt":" 2026-03-05T22:30:00Z","notes":"Neu: \"Zitate\"\nund Zeilen",)"
                         R"("packageType":"installer","dataMigration":{"schemaVersion":3,"requiresBackup":true,)"
                         R"("message":"Bitte sichern"}})"));
    const std::optional<UpdateManifest> back = UpdateManifest::fromJson(QJsonDocument::fromJson(json).object());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, manifest);
}

TEST(UpdateManifest, PublishedLabelInLocalTime)
{
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Asia/Tokyo");
    tzset();
    UpdateManifest manifest;
    // 22:30 UTC is 07:30 on the next day in Tokyo, so a label made from the UTC date would say
    // 05.03. instead of 06.03.
    manifest.publishedAt = QStringLiteral("2026-03-05T22:30:00Z");
    const QString tokyo = manifest.publishedLabel();
    manifest.publishedAt.clear();
    const QString empty = manifest.publishedLabel();
    manifest.publishedAt = QStringLiteral("kein Datum");
    const QString noDate = manifest.publishedLabel();
    // A null array means TZ was not set at all, which differs from set but empty. tzset() must
    // follow, or the C library may keep using Tokyo.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);
    tzset();
    EXPECT_EQ(tokyo, QStringLiteral("Veröffentlicht am 06.03.2026"));
    EXPECT_EQ(empty, QStringLiteral("Neue Version verfügbar"));
    EXPECT_EQ(noDate, QStringLiteral("Neue Version verfügbar"));
}
