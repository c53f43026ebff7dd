/*
 * Builds the byte strings for the OpenRGB SDK server and takes its packet headers apart. The two
 * append helpers fix the byte order of every integer, the payload functions use them to fill a
 * body, and encodePacket puts the 16-byte header in front. No state is kept between calls.
 */
#include "lighting/open_rgb_packets.h"

#include "core/app_identity.h"

#include <QtEndian>

#include <algorithm>

namespace app::openrgb {

namespace {

void appendU16(QByteArray& bytes, quint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

void appendU32(QByteArray& bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

} // namespace

QByteArray encodeHeader(quint32 deviceIndex, quint32 packetId, quint32 payloadSize)
{
    QByteArray header("ORGB", 4);
    header.reserve(kHeaderSize);
    appendU32(header, deviceIndex);
    appendU32(header, packetId);
    appendU32(header, payloadSize);
    return header;
}

QByteArray encodePacket(quint32 deviceIndex, quint32 packetId, const QByteArray& payload)
{
    // The size field counts the payload alone, so a packet without a body says 0.
    QByteArray packet = encodeHeader(deviceIndex, packetId, static_cast<quint32>(payload.size()));
    packet.append(payload);
    return packet;
}

PacketHeader decodeHeader(const QByteArray& bytes)
{
    // A build without assertions reads on regardless, so the caller must already hold 16 bytes.
    Q_ASSERT(bytes.size() >= kHeaderSize);
    const char* raw = bytes.constData();
    return {qFromLittleEndian<quint32>(raw + 4), qFromLittleEndian<quint32>(raw + 8),
            qFromLittleEndian<quint32>(raw + 12)};
}

QByteArray clientNamePayload()
{
    QByteArray name = productName().toUtf8();
    // The terminating zero belongs to the payload and counts in its size.
    name.append('\0');
    return name;
}

QByteArray protocolVersionPayload()
{
    QByteArray payload;
    appendU32(payload, kProtocolVersion);
    return payload;
}

QByteArray controllerCountPayload()
{
    return {};
}

QByteArray controllerDataPayload()
{
    return protocolVersionPayload();
}

QByteArray customModePayload()
{
    return {};
}

QByteArray updateModePayload(qint32 modeIndex, const QByteArray& modeBytes)
{
    QByteArray payload;
    payload.reserve(8 + modeBytes.size());
    // The length counts itself and the mode index too: a block of 100 bytes gives 108.
    appendU32(payload, static_cast<quint32>(modeBytes.size() + 8));
    appendU32(payload, static_cast<quint32>(modeIndex));
    payload.append(modeBytes);
    return payload;
}

QByteArray updateLedsPayload(const QList<QColor>& colors)
{
    // Three colours make 4 * 3 + 6 = 18 bytes: the length field, the 2-byte count and four bytes
    // per LED. The upper bound also keeps the count within 16 bits.
    const int count = static_cast<int>(std::clamp<qsizetype>(colors.size(), 1, kMaxLedColors));
    QByteArray payload;
    payload.reserve(6 + 4 * count);
    appendU32(payload, static_cast<quint32>(4 * count + 6));
    appendU16(payload, static_cast<quint16>(count));
    for (int i = 0; i < count; ++i) {
        const QColor color = i < colors.size() ? colors[i].toRgb() : QColor(0, 0, 0);
        const char led[4] = {char(color.red()), char(color.green()), char(color.blue()), 0};
        payload.append(led, 4);
    }
    return payload;
}

} // namespace app::openrgb
