// Writes the tag of a 12 MB MP3 whose tag holds a 3 MB picture: the full rebuild and the
// rating patch, each including the temporary file and the replace (warm cache), the peak
// memory they add, and 200 alternating requests of two callers for one file.
// Run by hand: bin/mp3_tag_writer_bench (needs about 15 MB in the temporary folder).
#include "library/tags/id3_tags.h"
#include "library/tags/mp3_tag_writer.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

using namespace app;

namespace {

// An ID3v2.3 frame: the ID, the body's size as a plain big-endian number, two zero flag bytes and
// the body. The size leaves out the 10 header bytes, so a 6-byte title body is stored with size 6
// and takes up 16 bytes.
QByteArray frame(const QByteArray& id, const QByteArray& body)
{
    return id + bench::bigEndian(quint32(body.size())) + QByteArray(2, '\0') + body;
}

// The fixed seed makes the generator give the same sequence in each run.
QByteArray randomBytes(qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

// Resident memory of the process now, in KB.
long residentKb()
{
    // The second field of statm counts resident pages, so it is multiplied by the page size in KB:
    // 1000 pages of 4096 bytes are 4000 KB. An unreadable file or a missing field gives 0.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// The highest resident memory seen while it lives, sampled every millisecond.
class ResidentPeak {
public:
    // The thread starts in the initializer list and reads both atomics at once. Members are
    // initialized in the order of declaration, so sampler_ has to stay declared last.
    ResidentPeak()
        : sampler_([this] {
              while (!stop_) {
                  // Only this thread writes the peak, so loading and storing it in separate steps
                  // loses nothing.
                  peak_ = std::max(peak_.load(), residentKb());
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~ResidentPeak() { finish(); }
    // Joins before reading, so the last sample counts. The joinable check allows a second call,
    // which happens when the destructor follows an explicit finish().
    long finish()
    {
        stop_ = true;
        if (sampler_.joinable())
            sampler_.join();
        return peak_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peak_{0};
    std::thread sampler_;
};

struct Outcome {
    bool done = false;
    int finishedAs = -1; // the how-many-th request to finish
    TagWriteResult result;
};

// Shared by all captures. The measured part raises it as well, so main sets it back to 0 before
// the alternating requests.
int finishedCount = 0;

// Takes the task and the outcome by value, so they live in the coroutine across the wait. QCoro
// starts the coroutine at once and lets it continue after the caller drops the returned task. The
// done flag is set last, when the result is in place.
QCoro::Task<> capture(QCoro::Task<TagWriteResult> task, std::shared_ptr<Outcome> outcome)
{
    outcome->result = co_await std::move(task);
    outcome->finishedAs = finishedCount++;
    outcome->done = true;
}

// Runs the event loop so that waiting coroutines can resume. It returns after two minutes even if
// the condition still does not hold, so callers have to look at the outcome.
void spinUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(120000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
}

TagWriteResult run(QCoro::Task<TagWriteResult> task)
{
    auto outcome = std::make_shared<Outcome>();
    capture(std::move(task), outcome);
    spinUntil([&] { return outcome->done; });
    return outcome->result;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("big.mp3"));
    {
        // The 14 bytes before the image data are the text encoding, the MIME type with its end
        // byte, picture type 3 and an empty description.
        const QByteArray picture = QByteArray("\0image/jpeg\0\x03\0", 14) + randomBytes(3 << 20);
        const QByteArray frames = frame("TIT2", QByteArray("\0Title", 6)) + frame("APIC", picture);
        // The header's size is sync-safe and counts the frames and the 1024 bytes of padding, but
        // not the 10 header bytes.
        const QByteArray head = "ID3" + QByteArray("\x03\0\0", 3) + bench::syncSafe(quint32(frames.size() + 1024)) + frames
            + QByteArray(1024, '\0');
        QFile file(path);
        // Random bytes in place of audio bring the file to 12 << 20 = 12,582,912 bytes. The end of
        // the block closes the file and frees the buffers before the memory baseline is taken.
        if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size()
            || file.write(randomBytes((12 << 20) - head.size())) < 0)
            return 1;
    }

    DesktopLibraryTrackFields fields;
    fields.path = path;
    fields.artist = QStringLiteral("Artist");
    constexpr int kRounds = 15;
    // One write first, so the measured ones find the cache warm and the pool started.
    if (!run(writeEmbeddedMetadata(path, DesktopLibraryTrack(fields))).written)
        return 2;
    // Taken after the warm-up write, so memory that stays in use from the first write is not
    // counted as added.
    const long baseKb = residentKb();
    long peakKb = 0;
    std::vector<double> rebuild;
    std::vector<double> rating;
    for (int i = 0; i < kRounds; ++i) {
        fields.title = QStringLiteral("Title %1").arg(i);
        QElapsedTimer timer;
        // One sampler spans both writes of a round, so the reported peak is the higher of the
        // rebuild's and the rating patch's.
        ResidentPeak peak;
        timer.start();
        if (!run(writeEmbeddedMetadata(path, DesktopLibraryTrack(fields))).written)
            return 2;
        rebuild.push_back(timer.nsecsElapsed() / 1e6);
        timer.restart();
        if (!run(writeEmbeddedRating(path, i % 6)).written)
            return 3;
        rating.push_back(timer.nsecsElapsed() / 1e6);
        peakKb = std::max(peakKb, peak.finish());
    }
    std::printf("rebuild 12 MB / 3 MB picture: median %.1f ms\n", bench::median(rebuild));
    std::printf("rating patch, same file: median %.1f ms\n", bench::median(rating));
    std::printf("peak resident memory added: %.1f MB (old and new tag: 6.0 MB; allowed 8 MB)\n",
                (peakKb - baseKb) / 1024.0);

    // Two callers alternate on one file without waiting; each result is checked in order.
    constexpr int kRequests = 200;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    finishedCount = 0;
    QElapsedTimer timer;
    timer.start();
    // Nothing is awaited here, so requests can pile up on the same file. Even turns write a title
    // and odd turns a rating of 1, 3 or 5, which makes 100 of each.
    for (int i = 0; i < kRequests; ++i) {
        auto outcome = std::make_shared<Outcome>();
        outcomes.push_back(outcome);
        fields.title = QStringLiteral("Request %1").arg(i);
        if (i % 2 == 0)
            capture(writeEmbeddedMetadata(path, DesktopLibraryTrack(fields)), outcome);
        else
            capture(writeEmbeddedRating(path, i % 6), outcome);
    }
    spinUntil([&] { return finishedCount == kRequests; });
    int written = 0;
    bool inOrder = true;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        written += outcomes[i]->result.written ? 1 : 0;
        // A request's place in the list must equal its finishing number: request 0 finishes as 0,
        // request 199 as 199.
        inOrder = inOrder && outcomes[i]->finishedAs == int(i);
    }
    const Id3v2Tags tags = readId3v2Tags(path);
    std::printf("%d alternating requests: %d written, %s, %.0f ms, final title \"%s\"\n", kRequests, written,
                inOrder ? "in request order" : "OUT OF ORDER", double(timer.elapsed()), qPrintable(tags.title));
    // Request 199 is a rating, so the last title comes from request 198. Finding it in the file
    // shows that the final rating patch kept the title.
    return written == kRequests && inOrder && tags.title == QStringLiteral("Request 198") ? 0 : 4;
}
