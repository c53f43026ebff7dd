#pragma once

#include "app_export.h"

#include "core/own_error.h"
#include "document/radio_browser_station.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace app {

class HttpCancel;

// A failure found by the directory client itself (not by the network or the JSON reader).
class APP_EXPORT RadioBrowserError : public OwnError {
public:
    using OwnError::OwnError;
};

// The public directory's mirrors (base addresses with scheme), in the order they are tried.
APP_EXPORT QStringList defaultRadioBrowserMirrors();
// The mirrors every search tries: the override when one is set, else the default.
APP_EXPORT QStringList radioBrowserMirrors();
// Tests and benchmarks point every search at their own mirrors (an empty list: none at all);
// none restores the default.
APP_EXPORT void setRadioBrowserMirrorsOverride(std::optional<QStringList> mirrors);

// The station search of the public radio directory. It holds no state: each search opens a
// new client per mirror it tries and closes it when that mirror is done.
class APP_EXPORT RadioBrowserService {
public:
    static constexpr qint64 kMaxAnswerBytes = 8 * 1024 * 1024;
    static constexpr int kLimit = 150;
    // The longest one search may take over all its mirrors.
    static constexpr int kSearchLimitMs = 30000;

    // From the hand-over until the request is sent, and then for the head (and every pause
    // of the body); tests shorten them.
    std::chrono::milliseconds connectTimeout{9000};
    std::chrono::milliseconds headTimeout{15000};

    // The stations of the first mirror that answers well, most clicked first; throws the
    // last mirror's failure when none does. A cancel ends it at once, with its reason
    // ("Die Sendersuche wurde abgebrochen." for a plain stop), no further mirror tried.
    QCoro::Task<QList<RadioBrowserStation>> search(QString countrycode, QString name, QString tag,
                                                   std::shared_ptr<HttpCancel> cancel = {}) const;

    // The stations of one answer body: every element read on its own, broken ones, those
    // without id or stream address and repeated ids skipped, at most kLimit kept. Throws on
    // undecodable text, bad JSON or a value that is not a list. Blocking; touches no
    // application state.
    static QList<RadioBrowserStation> readStations(const QByteArray& body);
};

} // namespace app
