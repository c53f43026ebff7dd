#pragma once

// The Speaking Mode room of playback: the host channel that measures levels, the card, the
// dialogs and their controls.

#include "app_export.h"

#include "core/method_channel.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <stdexcept>

namespace app {

// A failed call on the Speaking Mode channel or a reply of the wrong form; text() is German
// and goes on the settings card or into a snack bar.
class APP_EXPORT SpeakingModeError : public std::runtime_error {
public:
    explicit SpeakingModeError(const QString& text);
    const QString& text() const { return text_; }

private:
    QString text_;
};

// The peaks the host measured in one "levels" call.
struct APP_EXPORT SpeakingModeLevels {
    double microphonePeak = 0;
    double externalPeak = 0;
    double communicationPeak = 0;
    double watchedPeak = 0;
    bool microphoneAvailable = false;

    // A peak that is neither a number nor missing or null throws SpeakingModeError.
    static SpeakingModeLevels fromMap(const QVariantMap& map);
};

// One program with an audio session, as "processes" lists it.
struct APP_EXPORT SpeakingModeProcess {
    qint64 pid = 0;
    // Trimmed and lower case.
    QString executable;
    double peak = 0;
    bool active = false;
    bool communication = false;

    // A value of the wrong type throws SpeakingModeError.
    static SpeakingModeProcess fromMap(const QVariantMap& map);

    bool operator==(const SpeakingModeProcess&) const = default;
};

// The application end of "zorviks/speaking_mode": the host measures, the app decides.
class APP_EXPORT SpeakingModeNative : public QObject {
    Q_OBJECT
public:
    static constexpr auto kChannelName = "zorviks/speaking_mode";

    // None means there is no channel: every call fails.
    explicit SpeakingModeNative(ChannelEnd* appEnd, QObject* parent = nullptr);

    // One measurement; `watched` are the lower-case file names of the watched programs.
    QCoro::Task<SpeakingModeLevels> readLevels(QStringList watched);
    // The programs with an audio session, sorted by executable; entries without one dropped.
    QCoro::Task<QList<SpeakingModeProcess>> listProcesses();

private:
    QCoro::Task<QVariant> call(QString method, QVariant argument);

    QPointer<ChannelEnd> end_;
};

} // namespace app
