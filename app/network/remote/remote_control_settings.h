#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QString>

namespace app {

// Port and access code of the remote control, as remote_control.json holds them.
struct APP_EXPORT RemoteControlSettings {
    static constexpr int kDefaultPort = 48243;
    static constexpr int kCodeLength = 18;
    // A shorter code in the file is not taken: new settings replace it.
    static constexpr int kMinCodeLength = 12;
    // Capital letters without I and O, digits without 0 and 1: nothing to mistake on a phone.
    static constexpr QLatin1StringView kCodeAlphabet{"ABCDEFGHJKLMNPQRSTUVWXYZ23456789"};

    QString token;
    int port = kDefaultPort;

    // A fresh code from the system's secure random source and the default port.
    static RemoteControlSettings create();
    // Created settings for anything but an object or for a short code; throws JsonTypeError
    // for a port of another JSON type than a number.
    static RemoteControlSettings fromJson(const QJsonValue& value);
    // The same; `created` tells whether the result is new settings rather than the read ones.
    static RemoteControlSettings fromJson(const QJsonValue& value, bool& created);
    QByteArray toJson() const;

    friend bool operator==(const RemoteControlSettings&, const RemoteControlSettings&) = default;
};

// The settings file in the application-support folder.
class APP_EXPORT RemoteControlSettingsStore {
public:
    static QString file();
    // Never fails: a missing or unusable file gives created settings, which are saved at
    // once. `saveError` receives the failure of that save, empty when none. An unusable file
    // keeps its bytes as "remote_control.json.unreadable" first, or ".unreadable.2" and so on
    // when an earlier copy has that name (`keptUnreadable` receives the path); when it cannot
    // be put aside, nothing is saved over it.
    QCoro::Task<RemoteControlSettings> load(QString* saveError = nullptr, QString* keptUnreadable = nullptr) const;
    // Creates the folder when missing and replaces the file whole; the error text, empty on
    // success.
    QCoro::Task<QString> save(RemoteControlSettings settings) const;
};

} // namespace app
