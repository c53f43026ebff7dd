// The real page state connected to in-process fake phones on loopback: one at 127.0.0.1,
// a second one with another device id at 127.0.0.2.
#pragma once

#include "core/http/http_client.h"
#include "shell/sync_page_state.h"
#include "support/fake_phone/fake_phone.h"
#include "support/test_support.h"
#include "support/ui_test_support.h"
#include "sync/sync_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace phone_link {

class PhoneLinkTest : public ::testing::Test {
public:
    // The phones come first because startPage() builds the address from the port a phone got. If
    // an assertion fails here, GoogleTest skips the test body but still runs TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(startPhone(phone, QHostAddress::LocalHost, QStringLiteral("fake-phone-1")));
        ASSERT_TRUE(startPhone(second, QHostAddress(QStringLiteral("127.0.0.2")), QStringLiteral("fake-phone-2")));
        startPage();
    }
    void TearDown() override
    {
        // The page goes first, so that requests it makes while closing are still covered by the
        // check for violations.
        stopPage();
        EXPECT_THAT(phone.violations(), ::testing::IsEmpty());
        EXPECT_THAT(second.violations(), ::testing::IsEmpty());
    }

    // Address, device id and the switched-off UDP override whatever the caller's options say; the
    // other options are kept.
    static bool startPhone(fakephone::FakePhone& fake, const QHostAddress& address, const QString& deviceId,
                           fakephone::FakePhoneOptions options = {})
    {
        options.udp = false;
        options.address = address;
        options.deviceId = deviceId;
        // A phone started again keeps its earlier port, so the address in the page and in saved
        // profiles still leads to it.
        if (fake.ports().http != 0)
            options.httpPort = fake.ports().http;
        return fake.start(options).has_value();
    }

    void startPage()
    {
        page = std::make_unique<app::SyncPageState>();
        ASSERT_TRUE(testing_support::startPageState(*page));
        // Tests call the poll themselves.
        page->statusRefreshTimer.stop();
        // Lets the profile store finish its work from the start-up, so it can't overlap with what
        // the test does to the profiles.
        ASSERT_TRUE(testing_support::waitUntil([this] { return sync().syncProfileStore.idle(); }));
        app::PhoneTimeouts& t = sync().phoneApi.timeouts;
        t.getConnect = std::chrono::milliseconds(3000);
        t.getHead = std::chrono::milliseconds(1500);
        t.postConnect = std::chrono::milliseconds(3000);
        t.postHead = std::chrono::milliseconds(20000);
        // Keeps tests that wait for an approval short.
        t.trustPoll = std::chrono::milliseconds(2);
        useAddressOf(phone);
    }
    void stopPage()
    {
        // The page is missing if SetUp failed early or the test has already stopped it.
        if (!page)
            return;
        testing_support::runTask(sync().syncProfileStore.waitForSaves(), 30000);
        // dispose() is a task of the page itself, so it must have run to its end before the page
        // is destroyed.
        testing_support::runTask(page->dispose(), 30000);
        page.reset();
    }

    // Valid only between startPage() and stopPage(), as the pointer isn't checked. A reference
    // kept from before a restart dangles.
    app::SyncState& sync() { return page->sync(); }
    app::PhoneApi& api() { return sync().phoneApi; }
    static QString addressOf(const fakephone::FakePhone& fake)
    {
        return QStringLiteral("http://%1:%2").arg(fake.options().address.toString()).arg(fake.ports().http);
    }
    void useAddressOf(const fakephone::FakePhone& fake) { sync().syncAddressController = addressOf(fake); }

    // The end of connect() doesn't say that it worked; callers look at phoneConnected or the log.
    void connectWith(const QString& pin)
    {
        sync().pinController = pin;
        testing_support::runTask(sync().connect(), 30000);
    }
    // The log's texts without their times.
    QStringList logTexts() const
    {
        QStringList texts;
        // A line is the time, two spaces and the text. Taking all sections from 1 on keeps double
        // spaces inside the text: "time  a  b" gives "a  b".
        for (const QString& line : page->logLines())
            texts << line.section(QStringLiteral("  "), 1);
        return texts;
    }
    bool logged(const QString& text) const { return logTexts().contains(text); }
    // The first place of the text, or -1 if it was never logged, so check that it is there before
    // comparing the order of two lines.
    qsizetype logIndex(const QString& text) const { return logTexts().indexOf(text); }
    bool waitLogged(const QString& text, int ms = 30000)
    {
        return testing_support::waitUntil([&] { return logged(text); }, ms);
    }
    // Reads back what was stored, not the list in memory, and waits for pending saves so that it
    // doesn't see an older state.
    QList<app::SyncProfile> savedProfiles()
    {
        testing_support::runTask(sync().syncProfileStore.waitForSaves(), 30000);
        return testing_support::runTask(sync().syncProfileStore.load(), 30000);
    }

    static app::SyncProfile profileOf(const QString& id, const QString& device, const QString& address, bool active)
    {
        app::SyncProfileFields f;
        f.profileId = id;
        f.deviceId = device;
        f.name = id;
        f.lastAddress = address;
        f.isActive = active;
        return app::SyncProfile(f);
    }
    void setProfiles(QList<app::SyncProfile> profiles)
    {
        // Goes through setState, so the page learns of the change as it would of its own.
        page->setState([&] { sync().deviceProfiles.syncProfiles = std::move(profiles); });
    }

    // Has to match the logged text to the last character, since logged() compares whole texts.
    static const QString& successLine()
    {
        static const QString text = QStringLiteral("Dieser PC wurde vom Handy freigegeben. Künftig genügt die Adresse.");
        return text;
    }
    static const QString& precondition()
    {
        static const QString text
            = QStringLiteral("Adresse und PIN sind erforderlich – außer dieser PC wurde bereits freigegeben.");
        return text;
    }

    // Connects with the PIN, lets the phone approve the pairing and disconnects again, so
    // this PC holds the phone's trust.
    void pairWithPhone()
    {
        phone.autoApproveAfterPolls(1);
        connectWith(QStringLiteral("4711"));
        ASSERT_TRUE(sync().phoneConnected);
        // The approval can arrive after connect() has returned, so its line is waited for.
        ASSERT_TRUE(waitLogged(successLine()));
        // Ends the automatic approval, so a later pairing in the same test needs its own.
        phone.autoApproveAfterPolls(-1);
    }

    // Declared first: the phones outlive the page state and its requests.
    testing_support::FreshAppSupportFolder appSupport;
    fakephone::FakePhone phone;
    fakephone::FakePhone second;
    std::unique_ptr<app::SyncPageState> page;
};

} // namespace phone_link
