// Encodes and decodes a large library document; prints the median of five runs.
// Run by hand from the release build: bin/library_document_bench
#include "core/json/json_writer.h"
#include "large_library_document.h"
#include "document/desktop_library_data.h"
#include "document/desktop_library_reader.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace app;

// Each run decodes the bytes it has just encoded, once by each reader, and a differing track count
// ends the program with 1 before any figure is printed.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const DesktopLibraryData document = bench::makeDocument();

    std::vector<double> encodeMs;
    std::vector<double> decodeMs;
    std::vector<double> treeDecodeMs;
    QByteArray bytes;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        JsonWriter writer;
        document.toJson(writer);
        // Inside the timed span, so handing over the finished bytes counts as encoding.
        bytes = writer.take();
        encodeMs.push_back(timer.nsecsElapsed() / 1e6);

        // The load's way (the track list streamed), then the whole tree through Qt's reader.
        timer.restart();
        const DesktopLibraryData read = DesktopLibraryReader::read(bytes).document;
        decodeMs.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        {
            // The braces free the parsed tree and the library made from it before the timer is
            // read, so this figure includes their destruction. The streamed figure above leaves
            // out freeing its library, which is still needed for the comparisons.
            const QJsonDocument parsed = QJsonDocument::fromJson(bytes);
            const DesktopLibraryData throughTree = DesktopLibraryData::fromJson(parsed.object());
            if (throughTree.tracks.size() != read.tracks.size())
                return 1;
        }
        treeDecodeMs.push_back(timer.nsecsElapsed() / 1e6);
        // Compares the number of tracks only, not their contents.
        if (read.tracks.size() != document.tracks.size()) {
            std::fprintf(stderr, "decoded %lld tracks instead of %lld\n", qlonglong(read.tracks.size()),
                         qlonglong(document.tracks.size()));
            return 1;
        }
    }
    std::printf("document size: %.1f MB\n", bytes.size() / 1e6);
    // The targets are only printed; missing one does not change the exit code.
    std::printf("encode median: %.1f ms (target <= 250)\n", bench::median(encodeMs));
    std::printf("decode median: %.1f ms (target <= 1000)\n", bench::median(decodeMs));
    std::printf("  through the whole tree: %.1f ms\n", bench::median(treeDecodeMs));
    return 0;
}
