#pragma once

#include <QtGlobal>

#include <chrono>

namespace app {

// The phone requests' time-outs; only tests change them.
struct PhoneTimeouts {
    // GET: connect, then the longest wait for the head and between body bytes.
    std::chrono::milliseconds getConnect{8000};
    std::chrono::milliseconds getHead{20000};
    // However the bytes drip, a whole GET (the phone's library included) or POST (a track
    // file included) ends by then.
    std::chrono::milliseconds getTotal{10 * 60 * 1000};
    std::chrono::milliseconds postTotal{2 * 60 * 60 * 1000};
    // POST: the same, counted from the last byte sent; its own clients' idle connections.
    std::chrono::milliseconds postConnect{12000};
    std::chrono::milliseconds postHead{600000};
    std::chrono::seconds postIdle{600};
    // However long a request may wait for its answer, an answer that has begun keeps coming:
    // fewer bytes than this within the window is a stall.
    qint64 replyFloorBytes = 1024;
    std::chrono::milliseconds replyFloorWindow{30000};
    // What the user waits for after ending something: the sign-off of a disconnect, and the
    // closing of a session after a stop.
    std::chrono::milliseconds leaveTotal{5000};
    // The phone's remote control.
    std::chrono::milliseconds remoteConnect{5000};
    std::chrono::milliseconds remoteHead{6000};
    // Between two questions whether the phone's user approved the pairing.
    std::chrono::milliseconds trustPoll{1000};
    // How long the search of "Handy suchen" waits for the first answer, and how long the
    // automatic search collects the answers of trusted phones.
    std::chrono::milliseconds discoveryWindow{5000};
    std::chrono::milliseconds trustedDiscoveryWindow{2000};
    // One step of the shutdown countdown after a clean sync.
    std::chrono::milliseconds shutdownCountdownTick{1000};
    // The largest JSON reply taken; the phone's library of 100,000 songs is far below.
    qint64 maxReplyBytes = qint64(512) << 20;
};

} // namespace app
