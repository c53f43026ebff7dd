#pragma once

// A PulseAudio daemon of the test's own (own runtime and home folders, the native protocol on
// a socket of its own, no other modules): a null sink as the default sink and a pipe source
// as the default source, which the test feeds. "Other programs" are renamed copies of pacat;
// the test process can play a stream of its own. Ended by its pid.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace testing_support {

class PrivatePulseServer {
public:
    PrivatePulseServer();
    ~PrivatePulseServer();
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // pulseaudio, pactl and pacat are installed.
    static bool available();

    // Starts the daemon and waits (bounded) until it answers; false when it does not.
    bool start();
    // Ends the daemon by its pid and waits for it; the players lose their server with it.
    void stop();

    // libpulse's form of the address: "unix:<folder>/native".
    QString address() const;
    static constexpr auto kSinkName = "testsink";
    static constexpr auto kSourceName = "testmic";

    // pactl against this server; true when it succeeded.
    bool pactl(const QStringList& arguments);

    // A copy of pacat named `program`, playing a square wave of the given 16-bit amplitude on
    // the default sink until stopPlayers() or stop(); extra pacat arguments may follow.
    bool play(const QString& program, int amplitude, const QStringList& extra = {});
    void stopPlayers();

    // The test process's own stream, a square wave of the amplitude, until stopOwnStream().
    void playOwnStream(int amplitude);
    void stopOwnStream();

    // Writes a square wave of the amplitude into the pipe source until stopMicrophone().
    void feedMicrophone(int amplitude);
    void stopMicrophone();

private:
    QString folder_;
    std::unique_ptr<QProcess> daemon_;
    std::vector<std::unique_ptr<QProcess>> players_;
    std::atomic<bool> ownStreamRuns_{false};
    std::thread ownStream_;
    std::atomic<bool> microphoneRuns_{false};
    std::thread microphone_;
};

} // namespace testing_support
