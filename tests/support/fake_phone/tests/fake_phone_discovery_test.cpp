/*
 * Sends UDP datagrams from a plain socket to a fake phone on loopback and checks which of them are
 * answered, with what JSON and in which order. The fixture starts a fresh phone and socket for
 * each of its tests. Silence is judged by first waiting until the phone has recorded the datagram,
 * then looking at the replies, so no test has to sleep for a fixed time.
 */
#include "fake_phone.h"
#include "raw_client.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>

using namespace fakephone;
using namespace fakephone::testing;

namespace {

const QByteArray ask = "ZORVIKS_SYNC_DISCOVER_V1";

class FakePhoneDiscoveryTest : public ::testing::Test {
protected:
    // The ASSERT checks stop a test here when the phone has no port or the socket cannot bind;
    // port 0 lets the system pick a free one.
    void SetUp() override
    {
        ports = phone.start().value_or(FakePhonePorts{});
        ASSERT_NE(ports.udp, 0);
        ASSERT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
    }
    QList<QNetworkDatagram> receive(int count)
    {
        // Returns as soon as enough have arrived, or with fewer after the timeout, so callers must
        // check the size. The inner loop empties the socket and can therefore return more than
        // asked for.
        QList<QNetworkDatagram> got;
        (void)QTest::qWaitFor(
            [&] {
                while (socket.hasPendingDatagrams())
                    got.append(socket.receiveDatagram());
                return got.size() >= count;
            },
            waitMs);
        return got;
    }
    // Waits until the phone has read `count` datagrams, so that silence can be judged.
    bool phoneRead(const FakePhone& target, int count)
    {
        return QTest::qWaitFor([&] { return target.datagrams().size() >= count; }, waitMs);
    }

    FakePhone phone;
    FakePhonePorts ports;
    QUdpSocket socket;
};

TEST_F(FakePhoneDiscoveryTest, AnswersOnlyTheExactRequest)
{
    // Near misses: a trailing newline, another version, lower case, and 65000 bytes, which is
    // close to the largest payload of an IPv4 datagram (65507).
    const QList<QByteArray> others = {ask + "\n", "ZORVIKS_SYNC_DISCOVER_V2", ask.toLower(), QByteArray(65000, 'Z')};
    for (const QByteArray& datagram : others)
        socket.writeDatagram(datagram, QHostAddress::LocalHost, ports.udp);
    // All four must be read before the valid request goes out; an answer to one of them would then
    // show up as an extra reply.
    ASSERT_TRUE(phoneRead(phone, others.size()));
    socket.writeDatagram(ask, QHostAddress::LocalHost, ports.udp);
    const QList<QNetworkDatagram> replies = receive(1);
    ASSERT_TRUE(phoneRead(phone, others.size() + 1));
    ASSERT_EQ(replies.size(), 1);
    EXPECT_FALSE(socket.hasPendingDatagrams());
    const QJsonObject reply = QJsonDocument::fromJson(replies[0].data()).object();
    EXPECT_EQ(reply.value(QStringLiteral("ok")), QJsonValue(true));
    EXPECT_EQ(reply.value(QStringLiteral("port")).toInt(), ports.http);
    EXPECT_EQ(reply.value(QStringLiteral("app")).toString(), QStringLiteral("Zorviks Pocket Studio"));
    EXPECT_EQ(reply.value(QStringLiteral("deviceId")).toString(), QStringLiteral("fake-phone-1"));
    EXPECT_EQ(phone.datagrams().first(), ask + "\n");
    EXPECT_EQ(phone.discoveryReplies(), 1);
}

TEST_F(FakePhoneDiscoveryTest, BadRepliesComeFirstInTheirOrder)
{
    // A single request brings seven datagrams: the six bad ones in list order at indexes 0 to 5,
    // then the regular answer at index 6.
    phone.setBadDiscoveryReplies({BadDiscoveryReply::NotJson, BadDiscoveryReply::Array, BadDiscoveryReply::OkText,
                                  BadDiscoveryReply::PortText, BadDiscoveryReply::FractionalPort,
                                  BadDiscoveryReply::OnlyOk});
    phone.setDiscoveryDelay(20);
    socket.writeDatagram(ask, QHostAddress::LocalHost, ports.udp);
    const QList<QNetworkDatagram> replies = receive(7);
    ASSERT_EQ(replies.size(), 7);
    EXPECT_TRUE(QJsonDocument::fromJson(replies[0].data()).isNull());
    EXPECT_TRUE(QJsonDocument::fromJson(replies[1].data()).isArray());
    // Compares with a JSON string, so a boolean true would not match.
    EXPECT_EQ(QJsonDocument::fromJson(replies[2].data()).object().value(QStringLiteral("ok")), QJsonValue("true"));
    EXPECT_TRUE(QJsonDocument::fromJson(replies[3].data()).object().value(QStringLiteral("port")).isString());
    const QJsonObject fractional = QJsonDocument::fromJson(replies[4].data()).object();
    EXPECT_EQ(fractional.value(QStringLiteral("port")).toDouble(), 48250.9);
    EXPECT_EQ(fractional.value(QStringLiteral("app")).toInt(), 7);
    EXPECT_EQ(QJsonDocument::fromJson(replies[5].data()).object().keys(), QStringList{QStringLiteral("ok")});
    EXPECT_EQ(QJsonDocument::fromJson(replies[6].data()).object().value(QStringLiteral("deviceId")).toString(),
              QStringLiteral("fake-phone-1"));
}

TEST_F(FakePhoneDiscoveryTest, MutedPhoneStaysSilent)
{
    phone.setDiscoveryMuted(true);
    socket.writeDatagram(ask, QHostAddress::LocalHost, ports.udp);
    // Unmuting before the first datagram was read could let that one be answered too. Two are read
    // in the end, but only one reply is counted.
    ASSERT_TRUE(phoneRead(phone, 1));
    phone.setDiscoveryMuted(false);
    socket.writeDatagram(ask, QHostAddress::LocalHost, ports.udp);
    ASSERT_TRUE(phoneRead(phone, 2));
    EXPECT_EQ(receive(1).size(), 1);
    EXPECT_EQ(phone.discoveryReplies(), 1);
}

TEST_F(FakePhoneDiscoveryTest, SecondPhoneAnswersInTheOrderTheTestSets)
{
    FakePhone other;
    FakePhoneOptions options;
    // A second loopback address lets the sender address tell the two phones apart.
    options.address = QHostAddress(QStringLiteral("127.0.0.2"));
    options.deviceId = QStringLiteral("fake-phone-2");
    const auto otherPorts = other.start(options);
    ASSERT_TRUE(otherPorts);
    // Both phones hold their replies before either is asked, and both have read the request before
    // the first release. Receiving one reply between the two releases fixes the arrival order: the
    // second phone first, although it was asked last.
    phone.holdDiscoveryReplies(true);
    other.holdDiscoveryReplies(true);
    socket.writeDatagram(ask, QHostAddress::LocalHost, ports.udp);
    socket.writeDatagram(ask, options.address, otherPorts->udp);
    ASSERT_TRUE(phoneRead(phone, 1));
    ASSERT_TRUE(phoneRead(other, 1));
    other.releaseDiscoveryReplies();
    const QList<QNetworkDatagram> first = receive(1);
    phone.releaseDiscoveryReplies();
    QList<QNetworkDatagram> all = first + receive(1);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].senderAddress(), options.address);
    EXPECT_EQ(QJsonDocument::fromJson(all[0].data()).object().value(QStringLiteral("deviceId")).toString(),
              QStringLiteral("fake-phone-2"));
    EXPECT_EQ(all[1].senderAddress(), QHostAddress(QHostAddress::LocalHost));
}

TEST(FakePhoneStartTest, RefusesAddressesOutsideLoopback)
{
    FakePhone phone;
    FakePhoneOptions options;
    // The wildcard address would listen on all interfaces, and the next one belongs to a private
    // network; start must return nothing for both.
    options.address = QHostAddress(QStringLiteral("0.0.0.0"));
    EXPECT_FALSE(phone.start(options));
    options.address = QHostAddress(QStringLiteral("192.168.1.1"));
    EXPECT_FALSE(phone.start(options));
}

} // namespace
