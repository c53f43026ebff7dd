// The radio directory and page: reading a 150-station answer, a search against a local fake
// mirror until the list shows it, toggling a favourite among 1,000 and scrolling them. Run by
// hand from the release build.
#include "core/app_identity.h"
#include "network/network_state.h"
#include "network/radio/radio_browser_service.h"
#include "network/radio/radio_page.h"
#include "shell/sync_page_state.h"
#include "support/fake_web_service.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// About 1 KB per station, as the directory lists them.
QByteArray directoryAnswer(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i) {
        // The index at the end keeps the ids distinct. Repeated ids could make stations count as
        // the same record.
        const QString id = QStringLiteral("9617a958-0601-11e8-ae97-52543be04c81-%1").arg(i);
        // The values mix JSON types on purpose of the reading test: a null, numbers used as flags
        // such as "hls", fractions and a real boolean. Votes rise with i while clicks fall, from
        // 5000 to 4851 for the last of 150 stations, so the two orders are opposite.
        list.append(QJsonObject{
            {"changeuuid", id + QStringLiteral("-c")},
            {"stationuuid", id},
            {"serveruuid", QJsonValue()},
            {"name", QStringLiteral("Radio Sender Nummer %1 – Die besten Hits aller Zeiten").arg(i)},
            {"url", QStringLiteral("http://stream.example-radio-%1.de/live/mp3-128/stream.mp3").arg(i)},
            {"url_resolved", QStringLiteral("https://edge-%1.example-cdn.net/radio/live/mp3-128/stream.mp3?aggregator=rb").arg(i)},
            {"homepage", QStringLiteral("https://www.example-radio-%1.de/").arg(i)},
            {"favicon", QStringLiteral("https://www.example-radio-%1.de/favicon/apple-touch-icon-180x180.png").arg(i)},
            {"tags", QStringLiteral("pop,rock,charts,hits,80s,90s,deutsch,top 40,news,talk")},
            {"country", QStringLiteral("Germany")},
            {"countrycode", QStringLiteral("DE")},
            {"iso_3166_2", QStringLiteral("DE-BY")},
            {"state", QStringLiteral("Bayern")},
            {"language", QStringLiteral("german")},
            {"languagecodes", QStringLiteral("de")},
            {"votes", 1234 + i},
            {"lastchangetime", QStringLiteral("2024-01-01 12:00:00")},
            {"lastchangetime_iso8601", QStringLiteral("2024-01-01T12:00:00Z")},
            {"codec", QStringLiteral("MP3")},
            {"bitrate", 128},
            {"hls", 0},
            {"lastcheckok", 1},
            {"lastchecktime_iso8601", QStringLiteral("2024-01-02T03:04:05Z")},
            {"clickcount", 5000 - i},
            {"clicktrend", 3},
            {"ssl_error", 0},
            {"geo_lat", 48.1},
            {"geo_long", 11.5},
            {"has_extended_info", false},
        });
    }
    // Compact output adds no indentation, so the size printed later is that of the data itself.
    return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

// The station depends on i alone: two calls with the same number give the same stationuuid, which
// lets a later call name a favourite made earlier.
app::RadioBrowserStation favorite(int i)
{
    app::RadioBrowserStation station;
    station.stationuuid = QStringLiteral("fav-%1").arg(i);
    station.name = QStringLiteral("Lieblingssender %1").arg(i);
    station.url = QStringLiteral("http://127.0.0.1:9/%1").arg(i);
    station.tags = QStringLiteral("pop,rock");
    station.country = QStringLiteral("Germany");
    station.codec = QStringLiteral("MP3");
    station.bitrate = 128;
    return station;
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    QApplication application(argc, argv);
    QTemporaryDir folder;
    // Has to precede the page state, so that what it stores lands in the temporary folder.
    app::setAppSupportFolderOverride(folder.path());

    const QByteArray answer = directoryAnswer(150);
    const double readMs = bench::medianMs(51, [&] {
        // A reader that dropped stations would look faster, so the count is checked in each run
        // and a wrong one ends the program.
        if (app::RadioBrowserService::readStations(answer).size() != 150)
            qFatal("the answer lost stations");
    });
    std::printf("reading a 150-station answer (%lld KB): median %.2f ms\n", qlonglong(answer.size() / 1024), readMs);

    app::SyncPageState page;
    bench::startPageState(page);
    testing_support::FakeWebService mirror;
    mirror.setAnswer(QStringLiteral("/json/stations/search"), {200, answer});
    // The mirror's address is known only once it exists, and the override must be in place before
    // the first search, which otherwise would not be sent to the local answer.
    app::setRadioBrowserMirrorsOverride(QStringList{mirror.baseUrl()});
    app::NetworkState& network = page.network();
    // The unique_ptr takes over the page widget, which is why it is reset by hand further down.
    // The static_cast is unchecked: it relies on radioBrowserPage() giving a RadioPage.
    std::unique_ptr<app::RadioPage> radio(static_cast<app::RadioPage*>(network.radioBrowserPage()));
    radio->resize(1240, 900);
    radio->show();
    // With the widget as the receiver, Qt drops this connection when the widget is destroyed, so a
    // later change signal cannot reach a dead page.
    QObject::connect(&page, &app::SyncPageState::changed, radio.get(), &app::RadioPage::refresh);
    QCoreApplication::processEvents();

    std::vector<double> searchMs;
    for (int run = 0; run < 21; ++run) {
        // Another result each time, so the list really changes.
        page.setState([&] { network.radioStations.clear(); });
        // Lets the emptied list be shown before the clock starts; the clearing is not part of the
        // search time.
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        bench::runTaskIdle(network.loadRadioStations());
        QCoreApplication::processEvents(); // the refresh that shows the rows
        // Checks that the rows have arrived in the shown model, not just in the state. Without it
        // a late refresh would give a good time for an empty list.
        if (radio->list()->model()->rowCount() != 150)
            qFatal("the search did not show its stations");
        // repaint() paints at once, while update() would leave the painting to a later event,
        // outside the measured time.
        radio->list()->viewport()->repaint();
        searchMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("a search against a local mirror until the list shows it: median %.2f ms\n", bench::median(searchMs));

    page.setState([&] {
        network.radioFavorites.clear();
        for (int i = 0; i < 1000; ++i)
            network.radioFavorites.append(favorite(i));
        network.radioShowFavorites = true;
    });
    QCoreApplication::processEvents();
    // The save is run to its end here, so that its work does not fall into the toggles measured
    // next.
    bench::runTaskIdle(page.saveDesktopLibrary());

    // The UI thread's part of a toggle: the change and the refresh of the shown list. The
    // save runs after the measured part (its encoding is in the pool).
    std::vector<double> toggleMs;
    for (int run = 0; run < 40; ++run) {
        // A copy, taken before the clock starts. A reference into radioFavorites would not survive
        // the change below, where removeIf moves the elements while the lambda still compares
        // against station.
        const app::RadioBrowserStation station = run % 2 == 0 ? network.radioFavorites[500] : favorite(500);
        QElapsedTimer timer;
        timer.start();
        // Whether the station is removed or appended is decided by isFavoriteRadio, not by the run
        // number. Removal compares record ids and so does not need the other fields to be equal.
        page.setState([&] {
            if (network.isFavoriteRadio(station))
                network.radioFavorites.removeIf([&](const app::RadioBrowserStation& f) { return app::sameRecordId(f, station); });
            else
                network.radioFavorites.append(station);
        });
        // Called directly, so that the refresh falls inside the measured part and does not wait
        // for the event loop. Events still pending run after the time is taken.
        radio->refresh();
        radio->list()->viewport()->repaint();
        toggleMs.push_back(timer.nsecsElapsed() / 1e6);
        QCoreApplication::processEvents();
    }
    std::printf("toggling a favourite among 1,000 (change, refresh, repaint): median %.2f ms, worst %.2f ms\n",
                bench::median(toggleMs), *std::max_element(toggleMs.begin(), toggleMs.end()));
    std::vector<double> fullToggleMs;
    for (int run = 0; run < 20; ++run) {
        const app::RadioBrowserStation station = run % 2 == 0 ? network.radioFavorites[500] : favorite(500);
        QElapsedTimer timer;
        timer.start();
        // The call runs on this thread until the task first waits, and the clock covers that
        // stretch and the refresh. The repaint is left out here, unlike in the loop above.
        auto toggling = network.toggleRadioFavorite(station);
        radio->refresh();
        fullToggleMs.push_back(timer.nsecsElapsed() / 1e6);
        // The rest of the task ends before the next toggle, so that two saves do not overlap.
        bench::runTaskIdle(std::move(toggling));
    }
    std::printf("toggleRadioFavorite with the start of its save, until it waits: median %.2f ms\n",
                bench::median(fullToggleMs));

    // Pending refreshes and layouts go first, because the scroll range read next depends on the
    // rows.
    QCoreApplication::processEvents();
    QScrollBar* bar = radio->list()->verticalScrollBar();
    std::vector<double> frameMs;
    // Frame n stands for scroll value 40 * n, so a worst frame of 3 in the output means value 120.
    // The end of the range is hit exactly only when the maximum is a multiple of 40.
    for (int value = 0; value <= bar->maximum(); value += 40) {
        QElapsedTimer timer;
        timer.start();
        bar->setValue(value);
        radio->list()->viewport()->repaint();
        frameMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    // A frame of exactly 8 ms is not counted as slow.
    const auto slow = std::count_if(frameMs.begin(), frameMs.end(), [](double ms) { return ms > 8.0; });
    std::printf("scrolling 1,000 favourites (%zu frames): median %.2f ms, worst %.2f ms (frame %d), %d over 8 ms\n",
                frameMs.size(), bench::median(frameMs), *std::max_element(frameMs.begin(), frameMs.end()),
                int(std::max_element(frameMs.begin(), frameMs.end()) - frameMs.begin()), int(slow));

    // The widget shows state owned by the page, so it goes before that state is disposed of.
    radio.reset();
    // Run to its end while the application and its event loop still exist.
    bench::runTaskIdle(page.dispose());
    return 0;
}
