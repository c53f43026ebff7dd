// The fake phones with their UDP responders on 127.0.0.1 and 127.0.0.2, the discovery aimed
// at them, and its waits driven by the test.
#pragma once

#include "phone_link_fixture.h"

#include "sync/phone/phone_discovery.h"

#include <QJsonObject>

#include <chrono>

namespace phone_discovery {

class DiscoveryTest : public phone_link::PhoneLinkTest {
public:
    void SetUp() override
    {
        ASSERT_TRUE(startWithUdp(phone, QHostAddress::LocalHost, QStringLiteral("fake-phone-1"),
                                 QStringLiteral("Testhandy")));
        ASSERT_TRUE(startWithUdp(second, QHostAddress(QStringLiteral("127.0.0.2")), QStringLiteral("fake-phone-2"),
                                 QStringLiteral("Zweithandy")));
        startPage();
        aim();
    }

    static bool startWithUdp(fakephone::FakePhone& fake, const QHostAddress& address, const QString& deviceId,
                             const QString& appName)
    {
        fakephone::FakePhoneOptions options;
        options.address = address;
        options.deviceId = deviceId;
        options.appName = appName;
        return fake.start(options).has_value();
    }

    // Both fakes as targets; the waits end only when the test fires them.
    void aim()
    {
        discovery().targets = {{QHostAddress(QHostAddress::LocalHost), phone.ports().udp},
                               {QHostAddress(QStringLiteral("127.0.0.2")), second.ports().udp}};
        api().timeouts.discoveryWindow = std::chrono::hours(1);
        api().timeouts.trustedDiscoveryWindow = std::chrono::hours(1);
    }
    void restartPage()
    {
        stopPage();
        startPage();
        aim();
    }

    app::PhoneDiscovery& discovery() { return sync().discovery; }

    // Ends the search's wait once it has read `replies` datagrams in all.
    void endWindowAfter(qint64 replies)
    {
        ASSERT_TRUE(testing_support::waitUntil([&] { return discovery().repliesRead() >= replies; }, 30000));
        ASSERT_TRUE(testing_support::waitUntil([&] { return discovery().windowTimer() != nullptr; }, 30000));
        testing_support::fireTimer(*discovery().windowTimer());
    }
    bool datagramsArrived(const fakephone::FakePhone& fake, qsizetype count)
    {
        return testing_support::waitUntil([&] { return fake.datagrams().size() >= count; }, 30000);
    }

    qsizetype profileOf(const QString& deviceId) const
    {
        const QList<app::SyncProfile>& profiles = page->sync().deviceProfiles.syncProfiles;
        for (qsizetype i = 0; i < profiles.size(); ++i)
            if (profiles[i].deviceId() == deviceId)
                return i;
        return -1;
    }
    // Pairs with the fake through its PIN, then leaves it, so that only the trust is left.
    void pairWith(fakephone::FakePhone& fake)
    {
        useAddressOf(fake);
        const qsizetype approvals = logTexts().count(successLine());
        fake.autoApproveAfterPolls(1);
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        ASSERT_TRUE(testing_support::waitUntil(
            [&] {
                const qsizetype i = profileOf(fake.deviceId());
                return i >= 0 && !sync().deviceProfiles.syncProfiles[i].trustedToken().isEmpty();
            },
            30000));
        // The approval's line comes after the profiles are saved: none of it may fall into
        // what the test logs next.
        ASSERT_TRUE(
            testing_support::waitUntil([&] { return logTexts().count(successLine()) > approvals; }, 30000));
        fake.autoApproveAfterPolls(-1);
        testing_support::runTask(sync().disconnectPhone(), 30000);
        ASSERT_FALSE(sync().phoneConnected);
        // As after a restart: the set-up's disconnect is not the user's pause of the search.
        discovery().automaticDiscoveryPaused = false;
        sync().pinController.clear();
        sync().syncAddressController = QStringLiteral("http://");
    }
    void change(const QString& deviceId, const app::SyncProfile::Changes& changes)
    {
        const qsizetype i = profileOf(deviceId);
        ASSERT_GE(i, 0);
        QList<app::SyncProfile> profiles = sync().deviceProfiles.syncProfiles;
        profiles[i] = profiles[i].copyWith(changes);
        setProfiles(profiles);
    }
    void setMode(const QString& deviceId, app::AutoSyncMode mode)
    {
        app::SyncProfile::Changes changes;
        changes.autoSyncMode = mode;
        change(deviceId, changes);
    }
    void setLastAddress(const QString& deviceId, const QString& address)
    {
        app::SyncProfile::Changes changes;
        changes.lastAddress = address;
        change(deviceId, changes);
    }
    // Disconnects as between two rounds of a test, which the next search may find again.
    void leave()
    {
        if (sync().phoneConnected)
            testing_support::runTask(sync().disconnectPhone(), 30000);
        discovery().automaticDiscoveryPaused = false;
    }
};

} // namespace phone_discovery
