#pragma once

#include "app_export.h"

#include <QJsonValue>
#include <QtGlobal>

#include <optional>

namespace app {

class JsonWriter;

// What the program's own tag writes (play count, rating, tempo) left of a file they made
// grow: the size under which the phone knows the file, and the size and time the last such
// write left. While the file still has them, the phone sync sends the identity the phone
// knows; any other change of the file (an edit, another program) ends it.
struct APP_EXPORT OwnTagWrite {
    qint64 knownSize = 0;
    qint64 writtenSize = 0;
    qint64 modifiedMs = 0;

    // The size the file's identity takes, given its status now.
    qint64 identitySize(qint64 size, qint64 modified) const
    {
        return size == writtenSize && modified == modifiedMs ? knownSize : size;
    }

    // What stands after an own write that found the file at `sizeBefore`/`modifiedBefore` and
    // left it at `sizeAfter`/`modifiedAfter`; none when the file is at the size it is known by.
    static std::optional<OwnTagWrite> afterWrite(const std::optional<OwnTagWrite>& earlier, qint64 sizeBefore,
                                                 qint64 modifiedBefore, qint64 sizeAfter, qint64 modifiedAfter);

    // None unless an object of three whole numbers of at least 0.
    static std::optional<OwnTagWrite> fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;

    bool operator==(const OwnTagWrite&) const = default;
};

} // namespace app
