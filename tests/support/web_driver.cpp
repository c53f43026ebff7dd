/*
 * Starts chromedriver on a free loopback port and speaks the WebDriver protocol to it over HTTP.
 * WebDriver::start must succeed before a session opens; the session then posts its capabilities,
 * keeps the id from the answer and puts it into the path of its later requests. Navigation,
 * scripts, clicks and waits go through BrowserSession::call to WebDriver::commands, which sends
 * the requests and waits for the replies up to a limit. A session keeps a reference to its driver
 * and closes itself through it, so the driver must outlive its sessions.
 */
#include "support/web_driver.h"

#include "support/test_support.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QTcpServer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace testing_support {

namespace {

QString chromiumProgram()
{
    // Debian's /usr/bin/chromium is a wrapper script; the driver wants the program itself.
    for (const QString& path : {u"/usr/lib/chromium/chromium"_s, u"/usr/bin/chromium"_s}) {
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QStandardPaths::findExecutable(u"chromium"_s);
}

QString chromedriverProgram()
{
    const QString found = QStandardPaths::findExecutable(u"chromedriver"_s);
    if (!found.isEmpty())
        return found;
    const QString packaged = u"/usr/lib/chromium/chromedriver"_s;
    return QFileInfo(packaged).isExecutable() ? packaged : QString();
}

// The WebDriver standard's fixed key for an element reference in JSON; find reads the reference
// under it.
constexpr auto kElementKey = "element-6066-11e4-a52e-4f735466cecf";

} // namespace

// Checks both programs before answering, so one message names everything to install. The names are
// those of the packages, not of the programs.
QString WebDriver::missingBrowser()
{
    QStringList missing;
    if (chromiumProgram().isEmpty())
        missing << u"chromium"_s;
    if (chromedriverProgram().isEmpty())
        missing << u"chromium-driver"_s;
    if (missing.isEmpty())
        return {};
    return u"no browser for the page tests: Debian package(s) missing: "_s + missing.join(u", "_s);
}

WebDriver::~WebDriver()
{
    if (driver_.state() != QProcess::NotRunning) {
        // Asks the driver to end first and forces it after 3 s. The second wait lets the killed
        // process finish before the QProcess is destroyed.
        driver_.terminate();
        if (!driver_.waitForFinished(3000)) {
            driver_.kill();
            driver_.waitForFinished(3000);
        }
    }
}

bool WebDriver::start(QString* error)
{
    auto fail = [&](const QString& text) {
        if (error)
            *error = text;
        return false;
    };
    const QString program = chromedriverProgram();
    if (program.isEmpty())
        return fail(missingBrowser());
    port_ = freeLoopbackPort();
    if (port_ == 0)
        return fail(u"no free port for chromedriver"_s);
    driver_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver_.setStandardOutputFile(QProcess::nullDevice());
    driver_.start(program, {u"--port="_s + QString::number(port_), u"--allowed-ips=127.0.0.1"_s});
    if (!driver_.waitForStarted(5000))
        return fail(u"chromedriver did not start"_s);
    const bool ready = waitUntil(
        [&] {
            // A driver that has exited will never answer, so the wait ends at once instead of
            // after 15 s; the check below tells this case from readiness.
            if (driver_.state() == QProcess::NotRunning)
                return true;
            // The short limit lets one unanswered request fail and be repeated within the 15 s. A
            // refused connection just counts as not ready yet.
            const Result status = command("GET", u"/status"_s, {}, 1000);
            return status.ok && status.value.toObject().value(u"ready"_s).toBool();
        },
        15000);
    if (!ready || driver_.state() == QProcess::NotRunning)
        return fail(u"chromedriver did not become ready"_s);
    return true;
}

WebDriver::Result WebDriver::command(const QByteArray& method, const QString& path, const QJsonObject& body,
                                     int timeoutMs)
{
    // The result list is as long as the command list, so front() exists here.
    return commands({{method, path, body}}, timeoutMs).front();
}

std::vector<WebDriver::Result> WebDriver::commands(const std::vector<Command>& list, int timeoutMs)
{
    std::vector<QPointer<QNetworkReply>> replies;
    for (const Command& command : list) {
        QNetworkRequest request(QUrl(u"http://127.0.0.1:"_s + QString::number(port_) + command.path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json; charset=utf-8"_s);
        request.setTransferTimeout(timeoutMs);
        // A POST without parameters still sends "{}", since WebDriver expects a JSON object as its
        // body.
        const QByteArray payload
            = command.method == "POST" ? QJsonDocument(command.body).toJson(QJsonDocument::Compact) : QByteArray();
        replies.emplace_back(network_.sendCustomRequest(request, command.method, payload));
    }
    // All requests are sent before this wait, so they run side by side. It lasts a second longer
    // than the transfer timeout, 41000 ms for 40000, so that a slow request normally finishes with
    // its own network error first.
    waitUntil(
        [&] {
            // A reply that was destroyed leaves a null pointer and counts as done; otherwise the
            // wait would run its full time for it.
            return std::all_of(replies.begin(), replies.end(), [](const auto& reply) { return !reply || reply->isFinished(); });
        },
        timeoutMs + 1000);
    std::vector<Result> results(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        Result& result = results[i];
        QPointer<QNetworkReply>& reply = replies[i];
        if (!reply) {
            result.error = u"request vanished"_s;
            continue;
        }
        if (!reply->isFinished()) {
            reply->abort();
            reply->deleteLater();
            result.error = u"WebDriver call timed out: "_s + list[i].path;
            continue;
        }
        const QByteArray answer = reply->readAll();
        const bool httpOk = reply->error() == QNetworkReply::NoError;
        const QString networkError = reply->errorString();
        reply->deleteLater();
        QJsonParseError parse;
        const QJsonDocument document = QJsonDocument::fromJson(answer, &parse);
        const QJsonValue value = document.object().value(u"value"_s);
        if (!httpOk || parse.error != QJsonParseError::NoError) {
            // WebDriver sends its errors as an HTTP error status with a JSON message, which says
            // more than the network error text. That text is used when there is no such message.
            const QString message = value.toObject().value(u"message"_s).toString();
            result.error = message.isEmpty() ? networkError : message;
            continue;
        }
        result.ok = true;
        result.value = value;
    }
    return results;
}

BrowserSession::~BrowserSession()
{
    // The destructor's body runs before the members are destroyed, so the profile folder still
    // exists while the browser closes.
    if (!id_.isEmpty())
        driver_.command("DELETE", u"/session/"_s + id_);
}

WebDriver::Command BrowserSession::openCommand() const
{
    // Each session passes its own temporary profile folder, so browsers running at the same time
    // do not share one.
    const QString program = chromiumProgram();
    const QJsonObject chromeOptions{
        {u"binary"_s, program},
        {u"args"_s, QJsonArray{u"--headless=new"_s, u"--no-sandbox"_s, u"--disable-gpu"_s,
                               u"--disable-dev-shm-usage"_s, u"--user-data-dir="_s + profile_.path(),
                               u"--no-first-run"_s}},
    };
    const QJsonObject capabilities{
        {u"alwaysMatch"_s, QJsonObject{{u"browserName"_s, u"chrome"_s}, {u"goog:chromeOptions"_s, chromeOptions}}}};
    return {"POST", u"/session"_s, {{u"capabilities"_s, capabilities}}};
}

bool BrowserSession::opened(const WebDriver::Result& result, QString* error)
{
    // The id must be stored before the timeouts are set, because call refuses to send without it.
    // A failed result has no value, which leaves the id empty.
    id_ = result.value.toObject().value(u"sessionId"_s).toString();
    if (!result.ok || id_.isEmpty()) {
        if (error)
            *error = result.error;
        return false;
    }
    // Scripts that wait must end well within one call's limit.
    const QJsonObject timeouts{{u"script"_s, WebDriver::kCallTimeoutMs - 3000}, {u"pageLoad"_s, WebDriver::kCallTimeoutMs - 3000}};
    // With a call limit of 40000 ms both timeouts are 37000 ms, so the driver reports its own
    // timeout before the request is aborted.
    return call("POST", u"/timeouts"_s, timeouts).has_value();
}

bool BrowserSession::open(QString* error) { return openTogether({this}, error); }

bool BrowserSession::openTogether(const std::vector<BrowserSession*>& sessions, QString* error)
{
    // Nothing to open counts as success, and front() below needs at least one session.
    if (sessions.empty())
        return true;
    std::vector<WebDriver::Command> commands;
    for (const BrowserSession* session : sessions)
        commands.push_back(session->openCommand());
    // One driver sends all the requests, so the sessions must share the same WebDriver.
    const std::vector<WebDriver::Result> results = sessions.front()->driver_.commands(commands, 60000);
    bool all = true;
    // opened stands left of the && so that it runs for every session even after a failure:
    // browsers that did open get their id and can be closed later. The error pointer is passed
    // only until the first failure, whose reason is thus kept.
    for (size_t i = 0; i < sessions.size(); ++i)
        all = sessions[i]->opened(results[i], all ? error : nullptr) && all;
    return all;
}

// A script that returns nothing gives a JSON null inside the optional, which differs from nullopt
// for a failed call. A success leaves the last error as it was.
std::optional<QJsonValue> BrowserSession::call(const QByteArray& method, const QString& path, const QJsonObject& body)
{
    if (id_.isEmpty()) {
        lastError_ = u"no session"_s;
        return std::nullopt;
    }
    const WebDriver::Result result = driver_.command(method, u"/session/"_s + id_ + path, body);
    if (!result.ok) {
        lastError_ = result.error;
        return std::nullopt;
    }
    return result.value;
}

bool BrowserSession::navigate(const QString& url)
{
    return call("POST", u"/url"_s, {{u"url"_s, url}}).has_value();
}

bool BrowserSession::reload()
{
    return call("POST", u"/refresh"_s).has_value();
}

std::optional<QJsonValue> BrowserSession::execute(const QString& script, const QJsonArray& args)
{
    return call("POST", u"/execute/sync"_s, {{u"script"_s, script}, {u"args"_s, args}});
}

std::optional<QJsonValue> BrowserSession::executeAsync(const QString& script, const QJsonArray& args)
{
    return call("POST", u"/execute/async"_s, {{u"script"_s, script}, {u"args"_s, args}});
}

bool BrowserSession::waitFor(const QString& condition, int timeoutMs)
{
    // The condition is pasted in as an expression, so it can't be a statement. One that throws,
    // say on an element not there yet, counts as not met.
    const QString script = u"var done = arguments[arguments.length - 1], until = Date.now() + arguments[0];"
                           u" (function look() { var met = false; try { met = !!("_s
        + condition
        + u"); } catch (e) { met = false; } if (met || Date.now() >= until) done(met); else setTimeout(look, 25); })();"_s;
    // Each call ends well within the script limit, however slowly the page's timers run.
    constexpr qint64 kSliceMs = WebDriver::kCallTimeoutMs / 2;
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        // The wait is split into slices of at most 20000 ms: a timeout of 50000 ms asks for about
        // 20000, 20000 and 10000.
        const auto met = executeAsync(script, {std::clamp<qint64>(deadline.remainingTime(), 0, kSliceMs)});
        if (met && met->toBool())
            return true;
        // Tested after the look, so even a timeout of 0 checks the condition once.
        if (deadline.hasExpired())
            return false;
        // A page between two documents answers nothing: it is asked again shortly.
        if (!met)
            waitUntil([] { return false; }, 100);
    }
}

bool BrowserSession::waitForText(const QString& id, const QString& expected, int timeoutMs)
{
    // A JSON array is also a valid script literal, so quotes and backslashes in the text arrive
    // escaped. The whole textContent must match, spaces included.
    const QByteArray both = QJsonDocument(QJsonArray{id, expected}).toJson(QJsonDocument::Compact);
    return waitFor(u"(function (a) { var e = document.getElementById(a[0]); return !!e && e.textContent === a[1]; })("_s
                       + QString::fromUtf8(both) + u")"_s,
                   timeoutMs);
}

QString BrowserSession::find(const QString& css)
{
    // WebDriver answers a search without a match with an error, so that case also sets
    // lastError(). The search looks once and does not wait.
    const auto found = call("POST", u"/element"_s, {{u"using"_s, u"css selector"_s}, {u"value"_s, css}});
    return found ? found->toObject().value(QLatin1StringView(kElementKey)).toString() : QString();
}

// Takes a reference from find; one obtained before the page was reloaded or left is no longer
// valid.
bool BrowserSession::click(const QString& element)
{
    return call("POST", u"/element/"_s + element + u"/click"_s).has_value();
}

// This endpoint is chromedriver's own addition to the standard commands.
std::optional<QJsonValue> BrowserSession::cdp(const QString& name, const QJsonObject& params)
{
    return call("POST", u"/goog/cdp/execute"_s, {{u"cmd"_s, name}, {u"params"_s, params}});
}

} // namespace testing_support
