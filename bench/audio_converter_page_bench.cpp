// The converter page: adding 5,000 files until the list shows them, a refresh with 5,000 files
// after an unrelated change and after a counter change while running, and the library picker
// over 100,000 tracks (opening, one keystroke's filter and repaint). Run by hand from the
// release build: bin/audio_converter_page_bench
#include "library/library_state.h"
#include "tools/converter/audio_converter_page.h"
#include "tools/converter/converter_track_picker.h"
#include "tools/tools_state.h"

#include "bench_support.h"
#include "support/track_builder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListView>

#include <algorithm>
#include <cstdio>

using namespace app;

// Times three stages in turn: adding files to a shown page, refreshing that page, and opening and
// searching a separate track picker. The state's changed signal is wired to refresh, so the add
// figure covers the way from the task to the painted list, while the refresh figures write state
// fields directly and call refresh themselves. Painting is forced before a timer is read, because
// Qt would otherwise put it off until after the reading. A failure to create a file or a wrong row
// count aborts the run.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString folder = testing_support::makeTempFolder();
    QStringList files;
    for (int i = 0; i < 5000; ++i) {
        const QString path = folder + QStringLiteral("/Lied %1.mp3").arg(i);
        // Opening for writing is enough to create the file; it stays empty, so the add works on
        // real paths without any audio in them.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write");
        files.append(path);
    }

    SyncPageState page;
    bench::startPageState(page);
    ToolsState& tools = page.tools();
    AudioConverterPage converter(page);
    QObject::connect(&page, &SyncPageState::changed, &converter, &AudioConverterPage::refresh);
    converter.resize(1100, 900);
    converter.show();
    // Lets the first layout and paint of the window happen before the add timer starts.
    QCoreApplication::processEvents();

    QElapsedTimer addTimer;
    addTimer.start();
    bench::runTaskIdle(tools.addConverterFiles(files));
    QCoreApplication::processEvents();
    converter.fileList()->viewport()->repaint();
    const double addMs = addTimer.nsecsElapsed() / 1e6;
    if (converter.fileList()->model()->rowCount() != 5000)
        qFatal("the list does not show the files");
    std::printf("adding 5,000 files until the list shows them: %.1f ms\n", addMs);

    // The changed signal is not involved here: the lambda sets the field and calls refresh itself,
    // so only the page's own work is timed.
    const double unrelatedMs = bench::medianMs(51, [&] {
        page.library().librarySearchController = QStringLiteral("x");
        converter.refresh();
    });
    // No conversion is started; the flags only put the page into its running display, and line by
    // line the rounds below move the counters. The flag is cleared again before the picker is
    // measured.
    tools.conversionRunning = true;
    tools.conversionTotal = 5000;
    int counter = 0;
    const double runningMs = bench::medianMs(51, [&] {
        tools.conversionProcessed = ++counter;
        tools.conversionDone = counter;
        tools.conversionCurrentFile = QStringLiteral("Lied %1.mp3").arg(counter);
        converter.refresh();
    });
    tools.conversionRunning = false;
    converter.refresh();
    std::printf("refresh with 5,000 files: after an unrelated change %.3f ms, after a counter change while running "
                "%.3f ms (medians)\n",
                unrelatedMs, runningMs);

    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(100000);
    for (int i = 0; i < 100000; ++i) {
        // Folders hold 100 tracks each, and artists and albums repeat with different periods.
        // Track 1009 gets folder 10, "Künstler 12" (1009 % 997) and "Album 1009".
        tracks.append(testing_support::makeFileTrack(
            QStringLiteral("/music/%1/track %2.mp3").arg(i / 100).arg(i), [i](DesktopLibraryTrackFields& f) {
                f.title = QStringLiteral("Titel %1").arg(i);
                f.artist = QStringLiteral("Künstler %1").arg(i % 997);
                f.album = QStringLiteral("Album %1").arg(i % 4111);
            }));
    }
    QSet<QString> selection;
    // Selects every 20th track, spread over the whole list; the last index is 4999 * 20 = 99980,
    // still inside the 100,000.
    for (int i = 0; i < 5000; ++i)
        selection.insert(tracks[i * 20].normalizedPath());

    {
        // The first dialog of the process pays for the style and fonts once.
        ConverterTrackPicker warmUp({}, {});
        warmUp.show();
        QCoreApplication::processEvents();
    }
    // This timer is never restarted, so the construction, opening and search-key figures are
    // cumulative, each containing the one before.
    QElapsedTimer openTimer;
    openTimer.start();
    ConverterTrackPicker picker(tracks, selection);
    const double constructMs = openTimer.nsecsElapsed() / 1e6;
    picker.show();
    QCoreApplication::processEvents();
    picker.list()->viewport()->repaint();
    const double openMs = openTimer.nsecsElapsed() / 1e6;
    while (!picker.model().keysReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double searchReadyMs = openTimer.nsecsElapsed() / 1e6;

    const QString typed = QStringLiteral("künstler 12");
    std::vector<double> keystrokes;
    for (int round = 0; round < 5; ++round) {
        // Emptying the field and handling its events stays outside the timing, so the first letter
        // is not charged for showing the full list again.
        picker.searchField()->clear();
        QCoreApplication::processEvents();
        // One sample per character, with the filter text growing each time: 11 characters in 5
        // rounds give 55 samples.
        for (const QChar c : typed) {
            QElapsedTimer key;
            key.start();
            picker.searchField()->insert(QString(c));
            picker.list()->viewport()->repaint();
            keystrokes.push_back(key.nsecsElapsed() / 1e6);
        }
    }
    const QString longSearch(200, QLatin1Char('a'));
    QElapsedTimer longTimer;
    longTimer.start();
    // The whole text arrives in one change, unlike the typed search, so this is the cost of a
    // single long filter.
    picker.searchField()->setText(longSearch);
    picker.list()->viewport()->repaint();
    const double longMs = longTimer.nsecsElapsed() / 1e6;
    std::printf("picker construction %.1f ms; its search keys ready after %.1f ms (typing before that filters once "
                "they are)\n",
                constructMs, searchReadyMs);
    std::printf("picker over 100,000 tracks: opening %.1f ms; one keystroke's filter and repaint %.2f ms median, "
                "%.2f ms worst; a 200-character search %.2f ms\n",
                openMs, bench::median(keystrokes), *std::max_element(keystrokes.begin(), keystrokes.end()), longMs);
    testing_support::runTask(page.dispose(), 60000);
    return 0;
}
