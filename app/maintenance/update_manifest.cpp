/*
 * Reads the update server's description into a plain struct and writes it back as JSON. fromJson()
 * normalises the values, so other code can compare them directly; toJson() uses the same keys and
 * nesting, so its output can be read again.
 */
#include "maintenance/update_manifest.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace app {

std::optional<UpdateManifest> UpdateManifest::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    UpdateManifest manifest;
    // Trimmed before the check below, so a value made of blanks counts as missing.
    manifest.version = json::textOr(object.value("version"_L1), {}).trimmed();
    manifest.packageUrl = json::textOr(object.value("packageUrl"_L1), {}).trimmed();
    if (manifest.version.isEmpty() || manifest.packageUrl.isEmpty())
        return std::nullopt;
    // "AB 12" becomes "ab12", since the checksum is later compared as text.
    manifest.sha256 = json::textOr(object.value("sha256"_L1), {}).remove(u' ').toLower();
    manifest.publishedAt = json::textOr(object.value("publishedAt"_L1), {});
    manifest.notes = json::textOr(object.value("notes"_L1), {});
    const QJsonValue migrationValue = object.value("dataMigration"_L1);
    // A missing migration block, or one that is no object, reads as empty: schema version 1, no
    // backup, no message.
    const QJsonObject migration = migrationValue.isObject() ? migrationValue.toObject() : QJsonObject();
    manifest.schemaVersion = json::truncatedNumber(migration, "schemaVersion"_L1).value_or(1);
    // Only a JSON true counts; the text "true" or the number 1 gives false.
    manifest.requiresBackup = migration.value("requiresBackup"_L1).isBool() && migration.value("requiresBackup"_L1).toBool();
    manifest.message = json::textOr(migration.value("message"_L1), {});
    // Any other value, or none, means zip.
    const bool installer = json::textOr(object.value("packageType"_L1), {}).trimmed().toLower() == "installer"_L1;
    manifest.packageType = installer ? u"installer"_s : u"zip"_s;
    return manifest;
}

QByteArray UpdateManifest::toJson() const
{
    JsonWriter out;
    out.beginObject();
    out.field("version"_L1, version);
    out.field("packageUrl"_L1, packageUrl);
    out.field("sha256"_L1, sha256);
    out.field("publishedAt"_L1, publishedAt);
    out.field("notes"_L1, notes);
    out.field("packageType"_L1, packageType);
    out.key("dataMigration"_L1);
    out.beginObject();
    out.field("schemaVersion"_L1, schemaVersion);
    out.field("requiresBackup"_L1, requiresBackup);
    out.field("message"_L1, message);
    out.endObject();
    out.endObject();
    return out.take();
}

// Lowered again because packageType is a public field and may be set without fromJson().
bool UpdateManifest::isInstaller() const { return packageType.toLower() == "installer"_L1; }

QString UpdateManifest::publishedLabel() const
{
    const std::optional<QDateTime> published = json::parseIsoDateTime(publishedAt);
    if (!published)
        return u"Neue Version verfügbar"_s;
    // The day is taken after the conversion: 23:30 UTC on 4 March is already 5 March at UTC+1.
    const QDate day = published->toLocalTime().date();
    return u"Veröffentlicht am %1.%2.%3"_s.arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.year());
}

} // namespace app
