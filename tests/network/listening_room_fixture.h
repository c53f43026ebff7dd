#pragma once

// The page state with its listening room, started through the real confirmation dialog, and
// the clients that stand in for room pages.
#include "core/method_channel.h"
#include "network/network_state.h"
#include "network/room/listening_room.h"
#include "shell/sync_page_state.h"
#include "ui/question_dialog.h"

#include "support/fake_taskbar_host.h"
#include "support/free_port.h"
#include "support/raw_http_client.h"
#include "support/test_support.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTcpServer>
#include <QTimer>

#include <memory>

namespace room_testing {

inline constexpr int kTimeoutMs = 20000;

// Whether the port can be bound on the loopback address, that is the room let it go.
inline bool portIsFree(quint16 port)
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// One tick of a running periodic timer, as the event loop would give it; the timer keeps running.
inline void tickTimer(const QTimer& timer)
{
    ASSERT_TRUE(timer.isActive());
    QMetaObject::invokeMethod(const_cast<QTimer*>(&timer), "timeout", Qt::DirectConnection);
}

// The payload of a chunked answer so far: the complete chunks after the head.
inline QByteArray dechunked(const QByteArray& raw)
{
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return {};
    QByteArray payload;
    qsizetype at = headEnd + 4;
    while (true) {
        const qsizetype lineEnd = raw.indexOf("\r\n", at);
        if (lineEnd < 0)
            break;
        bool ok = false;
        const qsizetype size = raw.mid(at, lineEnd - at).toLongLong(&ok, 16);
        if (!ok || size == 0 || lineEnd + 2 + size + 2 > raw.size())
            break;
        payload += raw.mid(lineEnd + 2, size);
        at = lineEnd + 2 + size + 2;
    }
    return payload;
}

class ListeningRoomTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = std::make_unique<app::SyncPageState>(&registry_);
        QObject::connect(page_.get(), &app::SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        port_ = testing_support::freeLoopbackPort();
        ASSERT_NE(port_, 0);
        net().liveRadioPortController = QString::number(port_);
    }
    void TearDown() override
    {
        if (page_)
            testing_support::runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    app::NetworkState& net() { return page_->network(); }
    app::ListeningRoom& room() { return net().listeningRoom(); }

    // Starts the room and answers its dialog with the button given (yes by default).
    std::shared_ptr<bool> startAnswering(bool confirm = true)
    {
        auto done = testing_support::startTask(room().startLiveRadio());
        auto* dialog = testing_support::waitForDialog<app::QuestionDialog>();
        EXPECT_NE(dialog, nullptr);
        if (dialog)
            (confirm ? dialog->yesButton() : dialog->noButton())->click();
        EXPECT_TRUE(testing_support::waitUntil([&] { return *done; }, kTimeoutMs));
        return done;
    }
    void startRoom()
    {
        startAnswering(true);
        ASSERT_TRUE(room().liveRadioRunning);
    }

    // One request on a fresh connection, its answer parsed.
    testing_support::RawHttpResponse request(const QByteArray& method, const QByteArray& target)
    {
        testing_support::RawHttpClient client;
        EXPECT_TRUE(client.connectTo(port_));
        client.send(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return client.readResponse(method == "HEAD", kTimeoutMs);
    }
    testing_support::RawHttpResponse get(const QByteArray& target) { return request("GET", target); }

    app::ChannelRegistry registry_;
    testing_support::FakeTaskbarHost host_{registry_};
    testing_support::FreshAppSupportFolder folder_;
    std::unique_ptr<app::SyncPageState> page_;
    QStringList snacks_;
    quint16 port_ = 0;
};

} // namespace room_testing
