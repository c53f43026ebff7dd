/*
 * Keeps the identity of a file steady when the program's own tag writes change its size but not
 * its time. afterWrite turns the status before and after a write, plus any earlier record, into a
 * new record or none. fromJson and toJson carry that record through storage.
 */
#include "document/own_tag_write.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace app {

std::optional<OwnTagWrite> OwnTagWrite::afterWrite(const std::optional<OwnTagWrite>& earlier, qint64 sizeBefore,
                                                   qint64 modifiedBefore, qint64 sizeAfter, qint64 modifiedAfter)
{
    // A new time is a new identity anyway.
    if (modifiedAfter != modifiedBefore)
        return std::nullopt;
    // An earlier record that still matches hands on its knownSize, so successive writes keep the
    // first size: 1000 to 1200, then 1200 to 1300, gives knownSize 1000 and writtenSize 1300. If
    // it no longer matches, sizeBefore starts afresh.
    const qint64 known = earlier ? earlier->identitySize(sizeBefore, modifiedBefore) : sizeBefore;
    if (sizeAfter == known)
        return std::nullopt;
    return OwnTagWrite{known, sizeAfter, modifiedAfter};
}

std::optional<OwnTagWrite> OwnTagWrite::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const std::optional<qint64> known = json::wholeNumber(o.value("knownSize"_L1));
    const std::optional<qint64> written = json::wholeNumber(o.value("writtenSize"_L1));
    const std::optional<qint64> modified = json::wholeNumber(o.value("modifiedMs"_L1));
    if (!known || !written || !modified || *known < 0 || *written < 0 || *modified < 0)
        return std::nullopt;
    return OwnTagWrite{*known, *written, *modified};
}

void OwnTagWrite::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field("knownSize"_L1, knownSize);
    writer.field("writtenSize"_L1, writtenSize);
    writer.field("modifiedMs"_L1, modifiedMs);
    writer.endObject();
}

} // namespace app
