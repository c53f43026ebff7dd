#include "lighting/open_rgb_device.h"

#include "lighting/open_rgb_packets.h"

#include <QtEndian>

namespace app {

OpenRgbDevice::OpenRgbDevice(int index, QString name, QString vendor, int ledCount, QList<QColor> colors,
                             qint32 activeMode, std::optional<QByteArray> activeModeBytes)
    : index_(index), name_(std::move(name)), vendor_(std::move(vendor)), ledCount_(ledCount),
      colors_(std::move(colors)), activeMode_(activeMode), activeModeBytes_(std::move(activeModeBytes))
{
}

namespace {

// The mode block goes back verbatim in an update-mode packet; a mode with tens of thousands
// of colours is no mode a frame needs, and a server listing many of them would fill memory.
constexpr qsizetype kMaxKeptModeBytes = 64 * 1024;

// Walks the payload; every read checks the remaining length and the first miss sticks, so
// the caller looks once at the end.
class Cursor {
public:
    explicit Cursor(const QByteArray& bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    qsizetype position() const { return position_; }

    bool take(qsizetype count)
    {
        if (!ok_ || count < 0 || bytes_.size() - position_ < count) {
            ok_ = false;
            return false;
        }
        position_ += count;
        return true;
    }
    quint16 u16()
    {
        const qsizetype at = position_;
        return take(2) ? qFromLittleEndian<quint16>(bytes_.constData() + at) : 0;
    }
    quint32 u32()
    {
        const qsizetype at = position_;
        return take(4) ? qFromLittleEndian<quint32>(bytes_.constData() + at) : 0;
    }
    qint32 i32() { return static_cast<qint32>(u32()); }
    // UTF-8 with malformed sequences replaced; the server's terminating zeros (and any other)
    // are dropped.
    QString text()
    {
        const quint16 length = u16();
        const qsizetype at = position_;
        if (!take(length))
            return {};
        QString value = QString::fromUtf8(bytes_.constData() + at, length);
        value.remove(QChar(u'\0'));
        return value;
    }
    QByteArray slice(qsizetype from, qsizetype to) const { return bytes_.mid(from, to - from); }
    QColor color()
    {
        const qsizetype at = position_;
        if (!take(4))
            return {};
        const auto* p = reinterpret_cast<const uchar*>(bytes_.constData() + at);
        return QColor::fromRgbF(p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f);
    }

private:
    const QByteArray& bytes_;
    qsizetype position_ = 0;
    bool ok_ = true;
};

} // namespace

std::optional<OpenRgbDevice> parseDevice(int index, const QByteArray& payload)
{
    Cursor in(payload);
    in.take(8); // data size and controller type
    QString name = in.text();
    const QString vendor = in.text();
    for (int i = 0; i < 4; ++i) // description, version, serial, location
        in.text();
    const quint16 modeCount = in.u16();
    const qint32 activeMode = in.i32();
    std::optional<QByteArray> activeModeBytes;
    for (int mode = 0; mode < modeCount && in.ok(); ++mode) {
        const qsizetype start = in.position();
        in.text();
        in.take(36);
        const quint16 colorCount = in.u16();
        in.take(qsizetype(colorCount) * 4);
        if (in.ok() && mode == activeMode && in.position() - start <= kMaxKeptModeBytes)
            activeModeBytes = in.slice(start, in.position());
    }
    const quint16 zoneCount = in.u16();
    for (int zone = 0; zone < zoneCount && in.ok(); ++zone) {
        in.text();
        in.take(16);
        in.take(in.u16());
    }
    const quint16 ledCount = in.u16();
    for (int led = 0; led < ledCount && in.ok(); ++led) {
        in.text();
        in.take(4);
    }
    const quint16 colorCount = in.u16();
    QList<QColor> colors;
    if (in.ok() && payload.size() - in.position() >= qsizetype(colorCount) * 4) {
        // No more than a frame sends: a restore writes back at most these.
        const int kept = std::min<int>(colorCount, openrgb::kMaxLedColors);
        colors.reserve(kept);
        for (int i = 0; i < kept; ++i)
            colors.append(in.color());
        in.take(qsizetype(colorCount - kept) * 4);
    } else {
        in.take(qsizetype(colorCount) * 4);
    }
    if (!in.ok())
        return std::nullopt;
    if (name.isEmpty())
        name = QStringLiteral("RGB-Gerät ") + QString::number(index);
    return OpenRgbDevice(index, std::move(name), vendor, ledCount, std::move(colors), activeMode,
                         std::move(activeModeBytes));
}

} // namespace app
