/*
 * Turns listening history entries into JSON and back. Reading rejects an entry that lacks an id, a
 * path or a parseable time, but repairs the rest: an unknown kind counts as a play and the
 * listened time is forced into range. The two kind functions mirror each other, so a written kind
 * reads back unchanged.
 */
#include "document/desktop_listening_event.h"

#include "core/json/json_read.h"
#include "core/json/json_writer.h"

#include <QJsonObject>

namespace app {

QString listeningEventKindName(DesktopListeningEventKind kind)
{
    switch (kind) {
    case DesktopListeningEventKind::play:
        return QStringLiteral("play");
    case DesktopListeningEventKind::skip:
        return QStringLiteral("skip");
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it falls back
    // to the same kind that fromJson uses for unknown names.
    return QStringLiteral("play");
}

std::optional<DesktopListeningEventKind> listeningEventKindFromName(const QString& name)
{
    if (name == QLatin1StringView("play"))
        return DesktopListeningEventKind::play;
    if (name == QLatin1StringView("skip"))
        return DesktopListeningEventKind::skip;
    return std::nullopt;
}

std::optional<DesktopListeningEvent> DesktopListeningEvent::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    DesktopListeningEvent event;
    event.id = json::textOr(object.value(QLatin1StringView("id")), QString());
    event.path = json::textOr(object.value(QLatin1StringView("path")), QString());
    event.occurredAtIso = json::textOr(object.value(QLatin1StringView("occurredAtIso")), QString());
    // The time is parsed only to prove that it is valid; the parsed result is dropped and the text
    // stays as it was read.
    if (event.id.isEmpty() || event.path.isEmpty() || !json::parseIsoDateTime(event.occurredAtIso))
        return std::nullopt;

    event.kind = listeningEventKindFromName(json::textOr(object.value(QLatin1StringView("kind")), QString()))
                     .value_or(DesktopListeningEventKind::play);
    // The upper bound is 2^31 itself, not the largest int.
    constexpr qint64 longestListenedMs = qint64(1) << 31;
    const qint64 listened = json::truncatedNumber(object, QLatin1StringView("listenedMs")).value_or(0);
    // For example, -5 becomes 0 and 3000000000 becomes 2147483648.
    event.listenedMs = json::clamp<qint64>(listened, 0, longestListenedMs);
    return event;
}

void DesktopListeningEvent::toJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.field(QLatin1StringView("id"), id);
    writer.field(QLatin1StringView("path"), path);
    writer.field(QLatin1StringView("occurredAtIso"), occurredAtIso);
    writer.field(QLatin1StringView("listenedMs"), listenedMs);
    writer.field(QLatin1StringView("kind"), listeningEventKindName(kind));
    writer.endObject();
}

QByteArray DesktopListeningEvent::toJsonBytes() const
{
    JsonWriter writer;
    toJson(writer);
    return writer.take();
}

} // namespace app
