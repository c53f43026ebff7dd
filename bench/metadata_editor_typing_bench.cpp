// Typing in the metadata editor over a started program with 50,000 tracks: the longest time
// the UI thread gave no turn to the event loop while keys arrived every 25 ms for ten
// seconds, with the start-up work that follows the load still running. Run by hand from the
// release build, pinned as the target says: taskset -c 0,1 metadata_editor_typing_bench
#include "large_library_document.h"

#include "core/app_identity.h"
#include "core/task.h"
#include "library/actions/track_metadata_editor.h"
#include "library/library_state.h"
#include "shell/sync_page.h"
#include "shell/sync_page_state.h"

#include "bench_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Times every event the loop hands out, so the report names what blocked.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    struct Slowest {
        qint64 ns = 0;
        QByteArray what;
    };
    Slowest slowest;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (depth_ > 0)
            return QApplication::notify(receiver, event);
        ++depth_;
        QElapsedTimer timer;
        timer.start();
        const int type = event->type();
        const QByteArray name = receiver->metaObject()->className() + QByteArray("/")
            + receiver->objectName().toUtf8() + QByteArray(" parent ")
            + (receiver->parent() ? receiver->parent()->metaObject()->className() : "-");
        const bool result = QApplication::notify(receiver, event);
        --depth_;
        const qint64 ns = timer.nsecsElapsed();
        if (ns > slowest.ns)
            slowest = {ns, name + " event " + QByteArray::number(type)};
        return result;
    }

private:
    int depth_ = 0;
};

constexpr int kRounds = 5;
constexpr int kTypingMs = 10000;
constexpr int kKeyIntervalMs = 25;

void typeKey(QWidget* target, QChar character)
{
    const int key = character.toUpper().unicode();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(character));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(character));
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
}

struct Block {
    // The longest wall-time gap between two turns of the event loop, and the UI thread's own
    // CPU time inside it; a gap far above its CPU time is the thread waiting for a core.
    double wallMs = 0;
    double cpuMs = 0;
    // The most CPU the UI thread spent between two turns.
    double longestCpuMs = 0;
};

// The longest gap between two turns of the event loop while the editor takes keys.
Block longestBlock(app::SyncPageState& page)
{
    const app::DesktopLibraryTrack track = page.library().libraryTracks().first();
    app::detach(app::showTrackProperties(page, track));
    auto* editor = qobject_cast<app::TrackMetadataEditor*>(QApplication::activeModalWidget());
    if (!editor)
        testing_support::waitUntil([&] {
            editor = qobject_cast<app::TrackMetadataEditor*>(QApplication::activeModalWidget());
            return editor != nullptr;
        });
    if (!editor)
        qFatal("the editor did not open");
    QLineEdit* title = editor->field(QStringLiteral("title"));
    title->setFocus();

    const QString text = QStringLiteral("Ein neuer Titel für den Song ");
    QElapsedTimer clock;
    clock.start();
    double lastTurn = 0;
    double lastCpu = bench::threadCpuMs();
    Block block;
    int typed = 0;
    QTimer turns;
    turns.setInterval(1);
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        const double cpu = bench::threadCpuMs();
        if (now - lastTurn > block.wallMs)
            block = {now - lastTurn, cpu - lastCpu, block.longestCpuMs};
        block.longestCpuMs = std::max(block.longestCpuMs, cpu - lastCpu);
        lastTurn = now;
        lastCpu = cpu;
    });
    QTimer keys;
    keys.setInterval(kKeyIntervalMs);
    QObject::connect(&keys, &QTimer::timeout, [&] { typeKey(title, text[typed++ % text.size()]); });
    turns.start();
    keys.start();
    testing_support::waitUntil([] { return false; }, kTypingMs);
    keys.stop();
    turns.stop();
    editor->cancelButton()->click();
    QCoreApplication::processEvents();
    return block;
}

} // namespace

int main(int argc, char** argv)
{
    bench::useOffscreenPlatform();
    TimedApplication application(argc, argv);
    QTemporaryDir folder;
    app::setAppSupportFolderOverride(folder.path());

    const app::DesktopLibraryData document = bench::makeDocument();
    app::SyncPageState page;
    app::SyncPage root(page);
    root.resize(1280, 720);
    root.show();
    bench::startPageState(page);
    bench::applyDocument(page, document);

    std::vector<double> blocks;
    std::vector<double> cpuBlocks;
    for (int round = 0; round < kRounds; ++round) {
        application.slowest = {};
        const Block block = longestBlock(page);
        blocks.push_back(block.wallMs);
        cpuBlocks.push_back(block.longestCpuMs);
        std::printf("  round %d: longest block %.0f ms (%.1f ms of it on the UI thread's CPU); most CPU between "
                    "two turns %.1f ms; slowest event %.1f ms: %s\n",
                    round + 1, block.wallMs, block.cpuMs, block.longestCpuMs, application.slowest.ns / 1e6,
                    application.slowest.what.constData());
    }
    std::printf("typing in the metadata editor with 50,000 tracks, %d rounds of %d s:\n", kRounds, kTypingMs / 1000);
    std::printf("  longest UI-thread block: median %.0f ms, range %.0f to %.0f ms (target <= 50)\n",
                bench::median(blocks), *std::min_element(blocks.begin(), blocks.end()),
                *std::max_element(blocks.begin(), blocks.end()));
    std::printf("  most UI-thread CPU between two turns: median %.1f ms, range %.1f to %.1f ms\n",
                bench::median(cpuBlocks), *std::min_element(cpuBlocks.begin(), cpuBlocks.end()),
                *std::max_element(cpuBlocks.begin(), cpuBlocks.end()));
    return 0;
}
