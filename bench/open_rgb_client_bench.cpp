// Measures the OpenRGB client against the fake SDK server in the same thread (its reading
// and recording is in the figures): connect with 16 controllers, the first frame of a desk
// (custom-mode switch and its 35 ms pause included) and steady frames after it.
// Run by hand: bin/open_rgb_client_bench
#include "bench_support.h"

#include "lighting/open_rgb_client.h"
#include "support/fake_open_rgb_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using app::LightingFrame;
using app::OpenRgbClient;
using testing_support::FakeOpenRgbServer;
using testing_support::FakeRgbController;

namespace {

FakeRgbController controller(const QByteArray& name, int leds)
{
    FakeRgbController c;
    c.name = name;
    c.ledCount = leds;
    c.colors = QList<QRgb>(leds, qRgb(20, 40, 60));
    return c;
}

app::OpenRgbClientOptions at(quint16 port)
{
    app::OpenRgbClientOptions options;
    options.port = port;
    return options;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

// Median and 99th percentile of steady frames, in microseconds.
void steadyFrames(const char* label, const QList<FakeRgbController>& controllers, int frames)
{
    FakeOpenRgbServer server(controllers);
    OpenRgbClient client(at(server.port()));
    bench::runTaskIdle(client.connect());
    QSet<int> selected;
    for (const app::OpenRgbDevice& device : client.devices())
        selected.insert(device.index());
    QElapsedTimer first;
    first.start();
    bench::runTaskIdle(client.setEffectFrame(LightingFrame{}, selected));
    const double firstMs = first.nsecsElapsed() / 1e6;
    std::vector<double> us;
    for (int i = 0; i < frames; ++i) {
        LightingFrame frame;
        frame.time = i * 0.11;
        QElapsedTimer timer;
        timer.start();
        bench::runTaskIdle(client.setEffectFrame(frame, selected));
        us.push_back(timer.nsecsElapsed() / 1e3);
    }
    std::printf("%-34s first frame %7.2f ms   steady frame median %8.1f us   p99 %8.1f us\n", label, firstMs,
                bench::median(us), percentile(us, 0.99));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);

    {
        QList<FakeRgbController> many;
        for (int i = 0; i < 16; ++i)
            many.append(controller("Controller " + QByteArray::number(i), 120));
        FakeOpenRgbServer server(many);
        const double ms = bench::medianMs(20, [&] {
            OpenRgbClient client(at(server.port()));
            bench::runTaskIdle(client.connect());
        });
        std::printf("%-34s median %7.2f ms\n", "connect, 16 controllers x 120 LEDs", ms);
    }
    steadyFrames("desk (120 + 300 + 2 LEDs)",
                 {controller("Keyboard", 120), controller("Strip", 300), controller("Mouse", 2)}, 2000);
    steadyFrames("one strip of 2048 LEDs", {controller("Strip", 2048)}, 2000);
    return 0;
}
