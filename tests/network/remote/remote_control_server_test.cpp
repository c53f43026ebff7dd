/*
 * Checks two static helpers of the remote control server with tables of inputs and expected
 * results: the address lines offered to a phone and the comparison of access codes. Neither test
 * starts a server.
 */
#include "network/remote/remote_control_server.h"

#include <gtest/gtest.h>

#include <QHostAddress>

using app::RemoteControlServer;

TEST(RemoteControlServerTest, AddressLinesKeepLanIpv4AddressesOnceInTheSystemsOrder)
{
    struct Case {
        QStringList addresses;
        QStringList lines;
    };
    const Case cases[] = {
        {{"192.168.0.5", "192.168.0.5", "127.0.0.1", "169.254.1.2", "::1", "10.0.0.7"},
         {"http://192.168.0.5:48250", "http://10.0.0.7:48250"}},
        {{"10.0.0.7", "192.168.0.5", "10.0.0.7"}, {"http://10.0.0.7:48250", "http://192.168.0.5:48250"}},
        {{"127.8.9.1", "169.254.255.254", "fe80::1", "2001:db8::5"}, {}},
        {{"172.16.3.4", "::ffff:172.16.3.5"}, {"http://172.16.3.4:48250"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.addresses.join(u' ').toStdString());
        QList<QHostAddress> addresses;
        for (const QString& text : c.addresses)
            addresses.append(QHostAddress(text));
        EXPECT_EQ(RemoteControlServer::addressLines(addresses, 48250), c.lines);
    }
}

TEST(RemoteControlServerTest, TheCodeMatchesOnlyWhenEqual)
{
    struct Case {
        QByteArray presented;
        bool same;
    };
    const QByteArray code = "ABCDEFGHJKLMNPQRST";
    // The last entry is the 18 right characters plus a zero byte, 19 in all; a comparison that
    // stops at the zero byte would take it as equal.
    const Case cases[] = {
        {"ABCDEFGHJKLMNPQRST", true}, {"ABCDEFGHJKLMNPQRSU", false}, {"ABCDEFGHJKLMNPQRS", false},
        {"ABCDEFGHJKLMNPQRSTA", false}, {"abcdefghjklmnpqrst", false}, {"", false},
        {QByteArray("ABCDEFGHJKLMNPQRST\0", 19), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.presented.toStdString());
        EXPECT_EQ(RemoteControlServer::sameCode(c.presented, code), c.same);
    }
    EXPECT_TRUE(RemoteControlServer::sameCode("", ""));
}
