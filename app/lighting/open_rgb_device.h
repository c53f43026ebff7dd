#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace app {

// One controller as the OpenRGB server reported it.
class APP_EXPORT OpenRgbDevice {
public:
    OpenRgbDevice(int index, QString name, QString vendor, int ledCount, QList<QColor> colors, qint32 activeMode,
                  std::optional<QByteArray> activeModeBytes);

    int index() const { return index_; }
    const QString& name() const { return name_; }
    const QString& vendor() const { return vendor_; }
    int ledCount() const { return ledCount_; }
    // Channels as read from the wire (byte / 255), full opacity; they go back byte for byte.
    const QList<QColor>& colors() const { return colors_; }
    qint32 activeMode() const { return activeMode_; }
    // The active mode's block as received, from its name length to the end of its colours;
    // none when no mode has the active index.
    const std::optional<QByteArray>& activeModeBytes() const { return activeModeBytes_; }

    friend bool operator==(const OpenRgbDevice&, const OpenRgbDevice&) = default;

private:
    int index_;
    QString name_;
    QString vendor_;
    int ledCount_;
    QList<QColor> colors_;
    qint32 activeMode_;
    std::optional<QByteArray> activeModeBytes_;
};

// Reads controller data in the protocol-version-1 layout; none when any read runs past the
// end of the payload.
APP_EXPORT std::optional<OpenRgbDevice> parseDevice(int index, const QByteArray& payload);

} // namespace app
