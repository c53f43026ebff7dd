#pragma once

#include "app_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace app {

// Compact JSON with keys in the order they are written (QJsonObject would sort them).
// Whole numbers are written as integers, reals in shortest round-trip digits (plain
// decimals from 1e-7 to 1e21, ".0" when integral; exponent form outside), non-finite
// reals and absent optionals as null.
class APP_EXPORT JsonWriter {
public:
    // Reserving the whole size once spares growing and copying; a large reserve is also
    // laid out for fewer page faults.
    explicit JsonWriter(qsizetype reserve = 0);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(QLatin1StringView name);
    void key(const QString& name);

    void null();
    void value(bool v);
    void value(int v) { value(static_cast<qint64>(v)); }
    void value(qint64 v);
    void value(double v);
    void value(const QString& v);
    void value(QLatin1StringView v);
    void value(const char*) = delete; // say which encoding through QLatin1StringView or QString
    template<typename T>
    void value(const std::optional<T>& v)
    {
        if (v)
            value(*v);
        else
            null();
    }

    void stringList(const QStringList& values);
    // Appends a value that is already encoded JSON, as it is (a part shared by several
    // documents is encoded once).
    void rawValue(const QByteArray& json);

    // Writes `name: value` in one step.
    template<typename T>
    void field(QLatin1StringView name, const T& v)
    {
        key(name);
        value(v);
    }

    const QByteArray& bytes() const { return out_; }
    QByteArray take() { return std::move(out_); }

    // From now on hands the bytes to `sink` in pieces of about `pieceBytes`, at the ends of
    // objects and arrays, and reuses one buffer of that size: a large document is written
    // without ever being whole in memory. bytes() then holds what is not handed over yet.
    void streamTo(std::function<void(QByteArrayView)> sink, qsizetype pieceBytes);
    // Hands what is left to the sink.
    void flush();

private:
    void separate();
    void handOverFullPiece()
    {
        if (sink_ && out_.size() >= pieceBytes_)
            flush();
    }
    void writeString(QStringView text);
    void writeLatin1(QLatin1StringView text);

    QByteArray out_;
    bool needComma_ = false;
    std::function<void(QByteArrayView)> sink_;
    qsizetype pieceBytes_ = 0;
};

} // namespace app
