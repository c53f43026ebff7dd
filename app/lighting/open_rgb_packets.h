#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QColor>
#include <QList>

namespace app::openrgb {

// The seven packet ids of the SDK protocol this client uses.
inline constexpr quint32 kRequestControllerCount = 0;
inline constexpr quint32 kRequestControllerData = 1;
inline constexpr quint32 kRequestProtocolVersion = 40;
inline constexpr quint32 kSetClientName = 50;
inline constexpr quint32 kUpdateLeds = 1050;
inline constexpr quint32 kSetCustomMode = 1100;
inline constexpr quint32 kUpdateMode = 1101;

inline constexpr qsizetype kHeaderSize = 16;
// The protocol version whose controller layout we read.
inline constexpr quint32 kProtocolVersion = 1;
inline constexpr int kMaxLedColors = 2048;

struct PacketHeader {
    quint32 deviceIndex = 0;
    quint32 packetId = 0;
    quint32 payloadSize = 0;
};

// "ORGB", device index, packet id and payload size, little-endian.
APP_EXPORT QByteArray encodeHeader(quint32 deviceIndex, quint32 packetId, quint32 payloadSize);
APP_EXPORT QByteArray encodePacket(quint32 deviceIndex, quint32 packetId, const QByteArray& payload);
// Reads the fields from the first 16 bytes; the magic is not looked at.
APP_EXPORT PacketHeader decodeHeader(const QByteArray& bytes);

APP_EXPORT QByteArray clientNamePayload();
APP_EXPORT QByteArray protocolVersionPayload();
APP_EXPORT QByteArray controllerCountPayload();
APP_EXPORT QByteArray controllerDataPayload();
APP_EXPORT QByteArray customModePayload();
APP_EXPORT QByteArray updateModePayload(qint32 modeIndex, const QByteArray& modeBytes);
// k = the colours given, clamped to 1..2048; missing ones are sent dark.
APP_EXPORT QByteArray updateLedsPayload(const QList<QColor>& colors);

} // namespace app::openrgb
