// The phone client against an in-process fake phone on loopback.
#pragma once

#include "core/http/http_client.h"
#include "core/http/http_error.h"
#include "shell/sync_page_state.h"
#include "support/fake_phone/fake_phone.h"
#include "support/test_support.h"
#include "sync/phone/phone_api.h"
#include "sync/sync_error.h"
#include "sync/sync_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QJsonObject>

#include <exception>
#include <memory>
#include <optional>

namespace phone_requests {

// A call started without waiting, so a test can run several at once.
struct Call {
    // Set last, once reply or error is in place. Until then both are empty; afterwards exactly one
    // of them is set.
    bool done = false;
    std::optional<QJsonObject> reply;
    std::exception_ptr error;

    QString errorText() const { return error ? app::describeError(error) : QString(); }
    std::optional<app::HttpErrorKind> httpKind() const
    {
        // An exception_ptr can only be inspected by rethrowing it. No error and an error of
        // another type both give nullopt, so a test that must tell them apart looks at error too.
        try {
            if (error)
                std::rethrow_exception(error);
        } catch (const app::HttpError& e) {
            return e.kind();
        } catch (...) {
        }
        return std::nullopt;
    }
};

// Both parameters are taken by value: the coroutine frame then owns the task and a share of the
// Call, and neither can go away while the reply is awaited.
inline QCoro::Task<> follow(QCoro::Task<QJsonObject> task, std::shared_ptr<Call> call)
{
    try {
        call->reply = co_await task;
    } catch (...) {
        call->error = std::current_exception();
    }
    call->done = true;
}

inline std::shared_ptr<Call> start(QCoro::Task<QJsonObject> task)
{
    auto call = std::make_shared<Call>();
    // The returned task is dropped on purpose; the coroutine runs on by itself and reports through
    // the shared Call.
    follow(std::move(task), call);
    return call;
}

// Runs one call to its end (30 s at most).
inline Call run(QCoro::Task<QJsonObject> task)
{
    const auto call = start(std::move(task));
    if (!testing_support::waitUntil([&] { return call->done; }, 30000))
        ADD_FAILURE() << "the call did not end";
    // After a timeout this copy has done false and neither reply nor error. A late end still
    // writes to the shared Call, not to the copy.
    return *call;
}

inline app::SyncProfile trustedProfile(const QString& address, const QString& deviceId, const QString& clientId,
                                       const QString& token)
{
    app::SyncProfileFields fields;
    fields.profileId = QStringLiteral("profile-1");
    fields.deviceId = deviceId;
    fields.lastAddress = address;
    fields.trustedClientId = clientId;
    fields.trustedToken = token;
    return app::SyncProfile(fields);
}

class PhoneRequestsTest : public ::testing::Test {
protected:
    void SetUp() override { startPhone(); }
    void TearDown() override { EXPECT_THAT(phone.violations(), ::testing::IsEmpty()); }

    // May be called again within a test: port is 0 the first time and then keeps what the phone
    // reported, so a restarted phone is asked for the same port and the address stays valid.
    void startPhone(fakephone::FakePhoneOptions options = {})
    {
        options.udp = false;
        options.httpPort = port;
        const auto ports = phone.start(options);
        ASSERT_TRUE(ports);
        port = ports->http;
        sync().syncAddressController = QStringLiteral("127.0.0.1:%1").arg(port);
    }

    app::SyncState& sync() { return page.sync(); }
    app::PhoneApi& api() { return page.sync().phoneApi; }
    QUrl route(const QString& path, const QUrlQuery& query = {})
    {
        // baseUri() is dereferenced here and in base(), so it must hold a value by then.
        return app::PhoneApi::routeUri(*api().baseUri(), path, query);
    }
    QString base() { return api().baseUri()->toString(); }
    // Gives a default-made request when the phone has seen none, so a test compares fields instead
    // of reading from an empty list.
    fakephone::FakeRequest lastRequest() const
    {
        const auto requests = phone.requests();
        return requests.isEmpty() ? fakephone::FakeRequest{} : requests.last();
    }

    // Declared first: the phone outlives the page state and its calls.
    fakephone::FakePhone phone;
    quint16 port = 0;
    app::SyncPageState page;
};

} // namespace phone_requests
