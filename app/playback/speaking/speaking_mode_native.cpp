/*
 * Asks the desktop host for audio levels and programs and turns its loosely typed replies into
 * plain structs. readLevels() and listProcesses() both go through call(), which turns a missing
 * channel or failed reply into SpeakingModeError. They then check the outer form of the value and
 * leave the fields to fromMap(). Missing fields get defaults, while numbers and texts of a wrong
 * type throw. As these are coroutines, the errors reach the caller when it awaits the task.
 */
#include "playback/speaking/speaking_mode_native.h"

#include "core/text_case.h"

#include <QMetaType>
#include <QVariantList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace app {

namespace {

const QString kLevelsFormat = QStringLiteral("Ungültige Windows-Audioantwort");
const QString kProcessesFormat = QStringLiteral("Ungültige Prozessliste");

// A QVariant holding a null pointer counts as valid, so isValid() alone would let an explicit null
// through as a value of the wrong type.
bool isMissing(const QVariant& value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// A number of the codec as a double; none when the value is no number. A real that is not
// finite counts as no number: no peak or id can be infinite.
std::optional<double> codecNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toDouble();
    case QMetaType::Double: {
        const double number = value.toDouble();
        if (std::isfinite(number))
            return number;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// Missing or null gives 0; any other value that is no number fails the read.
double numberOr0(const QVariantMap& map, const char* key, const QString& formatError)
{
    const QVariant value = map.value(QLatin1String(key));
    if (isMissing(value))
        return 0;
    const std::optional<double> number = codecNumber(value);
    if (!number)
        throw SpeakingModeError(formatError);
    return *number;
}

// Only a real boolean counts. The number 1 or the text "true" gives false, although toBool() would
// accept them, and a missing value is false too. Unlike the number readers this never throws.
bool isTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

qint64 wholeNumberOr0(const QVariantMap& map, const char* key, const QString& formatError)
{
    const QVariant value = map.value(QLatin1String(key));
    // These integer types are returned directly, as a detour through double would lose digits
    // above 2^53. Everything else, including a missing value and an unsigned 64-bit number, takes
    // the way through numberOr0() below.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    default:
        break;
    }
    const double number = numberOr0(map, key, formatError);
    // Cut toward zero; a real beyond the whole-number range is no process id.
    if (std::fabs(number) >= 9.2e18)
        throw SpeakingModeError(formatError);
    // 4711.9 becomes 4711 and -3.7 becomes -3. The limit above lies just under 2^63, about
    // 9.22e18, from where the conversion to qint64 would be undefined.
    return qint64(std::trunc(number));
}

// The text form of a text, a number or a boolean; lists, maps and bytes fail the read.
QString textOrEmpty(const QVariantMap& map, const char* key, const QString& formatError)
{
    const QVariant value = map.value(QLatin1String(key));
    if (isMissing(value))
        return {};
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        throw SpeakingModeError(formatError);
    }
}

// Gives the German text for a failed reply. A successful one yields an empty text, which call()
// never asks for.
QString channelFailure(const ChannelReply& reply, const QString& method)
{
    switch (reply.kind) {
    case ChannelReply::Kind::NoHandler:
        return QStringLiteral("Das Desktop-Programm beantwortet keine Speaking-Mode-Anfragen");
    case ChannelReply::Kind::NotImplemented:
        return QStringLiteral("Das Desktop-Programm kennt die Anfrage „%1“ nicht").arg(method);
    case ChannelReply::Kind::Error:
        // The code stands in when the host sent no message, so the text does not end at the colon.
        return QStringLiteral("Das Desktop-Programm meldet einen Fehler: ")
               + (reply.message.isEmpty() ? reply.code : reply.message);
    case ChannelReply::Kind::Success:
        break;
    }
    return {};
}

} // namespace

// what() carries the same text as UTF-8 for handlers that know only std::exception; text_ keeps
// the QString for display.
SpeakingModeError::SpeakingModeError(const QString& text) : std::runtime_error(text.toStdString()), text_(text) {}

SpeakingModeLevels SpeakingModeLevels::fromMap(const QVariantMap& map)
{
    SpeakingModeLevels levels;
    levels.microphonePeak = numberOr0(map, "microphonePeak", kLevelsFormat);
    levels.externalPeak = numberOr0(map, "externalPeak", kLevelsFormat);
    levels.communicationPeak = numberOr0(map, "communicationPeak", kLevelsFormat);
    levels.watchedPeak = numberOr0(map, "watchedPeak", kLevelsFormat);
    levels.microphoneAvailable = isTrue(map.value(QStringLiteral("microphoneAvailable")));
    return levels;
}

SpeakingModeProcess SpeakingModeProcess::fromMap(const QVariantMap& map)
{
    SpeakingModeProcess process;
    process.pid = wholeNumberOr0(map, "pid", kProcessesFormat);
    // " Discord.EXE " becomes "discord.exe", so that names can be compared exactly with the
    // watched ones. A missing name ends up empty, which listProcesses() uses to drop the entry.
    process.executable = lowerCased(textOrEmpty(map, "executable", kProcessesFormat).trimmed());
    process.peak = numberOr0(map, "peak", kProcessesFormat);
    process.active = isTrue(map.value(QStringLiteral("active")));
    process.communication = isTrue(map.value(QStringLiteral("communication")));
    return process;
}

// The channel end is not owned: the QPointer turns null once it is deleted, and later calls then
// fail with an error instead of using it.
SpeakingModeNative::SpeakingModeNative(ChannelEnd* appEnd, QObject* parent) : QObject(parent), end_(appEnd) {}

// The parameters are taken by value so that they live in the coroutine's frame during the wait;
// method is still needed afterwards for the error text.
QCoro::Task<QVariant> SpeakingModeNative::call(QString method, QVariant argument)
{
    if (!end_)
        throw SpeakingModeError(QStringLiteral("Kein Speaking-Mode-Kanal zum Desktop-Programm vorhanden"));
    QPointer<ChannelEnd> end = end_;
    auto calling = end->invoke(method, std::move(argument));
    const ChannelReply reply = co_await calling;
    if (!reply.isSuccess())
        throw SpeakingModeError(channelFailure(reply, method));
    co_return reply.value;
}

QCoro::Task<SpeakingModeLevels> SpeakingModeNative::readLevels(QStringList watched)
{
    // Filled name by name, since a QVariant made from a QStringList has its own type and not that
    // of a QVariantList.
    QVariantList names;
    names.reserve(watched.size());
    for (const QString& name : watched)
        names.append(name);
    const QVariantMap argument{{QStringLiteral("watchedProcesses"), names}};
    auto calling = call(QStringLiteral("levels"), argument);
    const QVariant reply = co_await calling;
    // toMap() on another type would give an empty map, and fromMap() would read that as silence
    // with every peak 0. The check makes it an error instead.
    if (reply.typeId() != QMetaType::QVariantMap)
        throw SpeakingModeError(kLevelsFormat);
    co_return SpeakingModeLevels::fromMap(reply.toMap());
}

QCoro::Task<QList<SpeakingModeProcess>> SpeakingModeNative::listProcesses()
{
    auto calling = call(QStringLiteral("processes"), QVariant());
    const QVariant reply = co_await calling;
    if (reply.typeId() != QMetaType::QVariantList)
        throw SpeakingModeError(kProcessesFormat);
    QList<SpeakingModeProcess> processes;
    for (const QVariant& entry : reply.toList()) {
        // An entry that is no map is skipped, but a map with a field of the wrong type throws in
        // fromMap() and fails the whole list.
        if (entry.typeId() != QMetaType::QVariantMap)
            continue;
        SpeakingModeProcess process = SpeakingModeProcess::fromMap(entry.toMap());
        if (!process.executable.isEmpty())
            processes.append(std::move(process));
    }
    // The sort is stable, so several processes of one executable stay in the order in which the
    // host listed them.
    std::stable_sort(processes.begin(), processes.end(),
                     [](const SpeakingModeProcess& a, const SpeakingModeProcess& b) { return a.executable < b.executable; });
    co_return processes;
}

} // namespace app

#include "moc_speaking_mode_native.cpp"
