#pragma once

// A small WebDriver client for the browser tests: starts chromedriver on 127.0.0.1 as a child,
// opens headless Chromium sessions and drives them. Every call is bounded in time; a call that
// runs out of time is aborted and fails, so a stuck browser cannot hang the suite.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace testing_support {

class WebDriver {
public:
    // Why no browser tests can run here ("" when chromium and chromedriver are both found).
    static QString missingBrowser();

    WebDriver() = default;
    ~WebDriver();
    WebDriver(const WebDriver&) = delete;
    WebDriver& operator=(const WebDriver&) = delete;

    // Starts chromedriver and waits until it answers; false (with the reason) otherwise.
    bool start(QString* error = nullptr);

    struct Result {
        bool ok = false;
        QJsonValue value;
        QString error;
    };

    // One WebDriver command; body null for GET/DELETE.
    Result command(const QByteArray& method, const QString& path, const QJsonObject& body = {},
                   int timeoutMs = kCallTimeoutMs);
    // The same for several commands sent at once; the results in their order.
    struct Command {
        QByteArray method;
        QString path;
        QJsonObject body;
    };
    std::vector<Result> commands(const std::vector<Command>& list, int timeoutMs = kCallTimeoutMs);

    // A bound for a stuck browser, never reached by a working one: a loaded machine starts
    // Chromium slowly.
    static constexpr int kCallTimeoutMs = 40000;

private:
    QProcess driver_;
    QNetworkAccessManager network_;
    quint16 port_ = 0;
};

// One headless browser window. Deleted when it goes out of scope.
class BrowserSession {
public:
    explicit BrowserSession(WebDriver& driver) : driver_(driver) {}
    ~BrowserSession();
    BrowserSession(const BrowserSession&) = delete;
    BrowserSession& operator=(const BrowserSession&) = delete;

    bool open(QString* error = nullptr);
    // Opens the sessions side by side: a loaded machine starts each browser slowly, and
    // together they wait once.
    static bool openTogether(const std::vector<BrowserSession*>& sessions, QString* error = nullptr);
    bool navigate(const QString& url);
    bool reload();
    // The script's return value; nullopt when it threw or the call failed.
    std::optional<QJsonValue> execute(const QString& script, const QJsonArray& args = {});
    // The script gets a callback as its last argument.
    std::optional<QJsonValue> executeAsync(const QString& script, const QJsonArray& args = {});
    // Waits until the script expression holds in the page; false when the time ran out first.
    // The page looks itself, every 25 ms, and answers once it holds: a stream of calls from
    // here would take the busy cores from the browser it waits for.
    bool waitFor(const QString& condition, int timeoutMs);
    // The same for the element with the id showing the text.
    bool waitForText(const QString& id, const QString& expected, int timeoutMs);
    // WebDriver element reference of the first match; empty when none.
    QString find(const QString& css);
    bool click(const QString& element);
    // A Chrome DevTools command.
    std::optional<QJsonValue> cdp(const QString& name, const QJsonObject& params = {});
    QString lastError() const { return lastError_; }

private:
    WebDriver::Command openCommand() const;
    bool opened(const WebDriver::Result& result, QString* error);
    std::optional<QJsonValue> call(const QByteArray& method, const QString& path, const QJsonObject& body = {});

    WebDriver& driver_;
    QString id_;
    QString lastError_;
    QTemporaryDir profile_;
};

} // namespace testing_support
