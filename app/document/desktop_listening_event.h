#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace app {

class JsonWriter;

// play: a counted play; skip: playback moved on before the session counted.
enum class DesktopListeningEventKind { play, skip };

APP_EXPORT QString listeningEventKindName(DesktopListeningEventKind kind);
APP_EXPORT std::optional<DesktopListeningEventKind> listeningEventKindFromName(const QString& name);

// One entry of the listening history.
struct APP_EXPORT DesktopListeningEvent {
    QString id;
    // The track's path as stored in the library, not normalised.
    QString path;
    // Kept as read, so a stored time is never re-formatted.
    QString occurredAtIso;
    qint64 listenedMs = 0;
    DesktopListeningEventKind kind = DesktopListeningEventKind::play;

    // None for an entry without id, path or a valid time. Throws json::JsonTypeError when
    // listenedMs holds a JSON value other than a number.
    static std::optional<DesktopListeningEvent> fromJson(const QJsonValue& value);
    void toJson(JsonWriter& writer) const;
    QByteArray toJsonBytes() const;

    bool operator==(const DesktopListeningEvent&) const = default;
};

} // namespace app
