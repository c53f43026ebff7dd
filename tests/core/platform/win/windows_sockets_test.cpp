// The HTTP connection's socket calls and the stack capture under wine, on a loopback pair.
#include "core/platform/win/windows_sockets.h"
#include "core/platform/win/windows_stack.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <string>

namespace {

// Connects two TCP sockets within one process and one thread. The sender does not block, as
// sendNow must return at once on a full buffer; the receiver does block, so reads wait for data.
class LoopbackPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still zero, so bind picks a free one. getsockname then writes it into the
        // same address, which connect uses.
        int length = sizeof(address);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        sender_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // Completes before accept is called, because the listener's queue holds the connection;
        // that is why one thread is enough.
        ASSERT_EQ(connect(sender_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        receiver_ = accept(listener, nullptr, nullptr);
        closesocket(listener);
        ASSERT_NE(receiver_, INVALID_SOCKET);
        u_long nonBlocking = 1;
        // Set only after connecting, since a non-blocking connect would return before the
        // connection stands.
        ioctlsocket(sender_, FIONBIO, &nonBlocking);
    }
    // A test that closes a socket itself must set the member to INVALID_SOCKET, or its handle is
    // closed a second time here.
    void TearDown() override
    {
        closesocket(sender_);
        closesocket(receiver_);
        WSACleanup();
    }
    // Blocks until the peer ends its sending side, when recv returns 0; an error ends the loop as
    // well.
    std::string receiveToEnd()
    {
        std::string bytes;
        char chunk[4096];
        int got = 0;
        while ((got = recv(receiver_, chunk, sizeof(chunk), 0)) > 0)
            bytes.append(chunk, got);
        return bytes;
    }

    SOCKET sender_ = INVALID_SOCKET;
    SOCKET receiver_ = INVALID_SOCKET;
};

TEST_F(LoopbackPair, SentBytesArriveAndTheEndOfSendingEndsThePeersStream)
{
    const std::string message = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    EXPECT_EQ(app::win::sendNow(sender_, message.data(), std::int64_t(message.size())), std::int64_t(message.size()));
    // Without this the blocking receiver would wait forever for more bytes.
    app::win::endSending(sender_);
    EXPECT_EQ(receiveToEnd(), message);
}

TEST_F(LoopbackPair, UnreadBytesCountWhatArrivedUntilItIsRead)
{
    EXPECT_EQ(app::win::unreadBytes(receiver_), 0);
    const std::string message = "GET / HTTP/1.1\r\n\r\n";
    ASSERT_EQ(app::win::sendNow(sender_, message.data(), std::int64_t(message.size())), std::int64_t(message.size()));
    // Waits until the bytes are there, however long the loopback takes.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(receiver_, &readable);
    // Windows ignores the first argument, and the null timeout means no time limit.
    ASSERT_EQ(select(0, &readable, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(app::win::unreadBytes(receiver_), std::int64_t(message.size()));
    char chunk[64];
    ASSERT_EQ(recv(receiver_, chunk, sizeof(chunk), 0), int(message.size()));
    EXPECT_EQ(app::win::unreadBytes(receiver_), 0);
    // A socket that is not valid counts as having nothing unread.
    EXPECT_EQ(app::win::unreadBytes(INVALID_SOCKET), 0);
}

TEST_F(LoopbackPair, AFullBufferTakesNothingAndAClosedSocketIsGone)
{
    const std::string block(1 << 16, 'x');
    // Starts above zero only to enter the loop, whose bound stops it after some 655 MB if the
    // buffers never fill.
    std::int64_t sent = 1;
    // The peer reads nothing: the kernel's buffers fill and the send takes no more.
    for (int i = 0; i < 10000 && sent > 0; ++i)
        sent = app::win::sendNow(sender_, block.data(), std::int64_t(block.size()));
    // The two results differ: 0 means the buffers are full but the connection stands, -1 means the
    // socket is gone.
    EXPECT_EQ(sent, 0);
    closesocket(sender_);
    EXPECT_EQ(app::win::sendNow(sender_, block.data(), 1), -1);
    sender_ = INVALID_SOCKET;
}

TEST(WindowsStack, TheCaptureHoldsTheCallersFrames)
{
    constexpr int kRoom = 256; // more than the test's stack is deep
    void* frames[kRoom] = {};
    const int count = app::win::captureReturnAddresses(frames, kRoom, 0);
    ASSERT_GE(count, 2);
    // A count below the room shows the stack was not cut off; otherwise skipping one frame could
    // still fill the array and count - 1 would not hold.
    ASSERT_LT(count, kRoom);
    // One frame skipped: the test's own is left out, its caller's comes first.
    void* above[kRoom] = {};
    ASSERT_EQ(app::win::captureReturnAddresses(above, kRoom, 1), count - 1);
    EXPECT_EQ(above[0], frames[1]);
    // With less room than frames, the capture stops at the room given.
    EXPECT_EQ(app::win::captureReturnAddresses(frames, 3, 0), 3);
}

} // namespace
