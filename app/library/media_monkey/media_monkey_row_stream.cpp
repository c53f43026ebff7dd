#include "library/media_monkey/media_monkey_row_stream.h"

namespace app {

namespace {

// Rows handed over at once: fewer wake-ups of the other side, which keeps up anyway.
constexpr std::size_t kBatchRows = 512;

} // namespace

void MediaMonkeyRowStream::push(const char* record)
{
    batch_.push_back(record);
    if (batch_.size() < kBatchRows)
        return;
    std::unique_lock lock(mutex_);
    handOver(lock);
}

void MediaMonkeyRowStream::finish()
{
    std::unique_lock lock(mutex_);
    finished_ = true;
    handOver(lock);
}

void MediaMonkeyRowStream::handOver(std::unique_lock<std::mutex>& lock)
{
    handed_.insert(handed_.end(), batch_.begin(), batch_.end());
    batch_.clear();
    lock.unlock();
    ready_.notify_one();
}

bool MediaMonkeyRowStream::take(std::vector<const char*>& rows)
{
    rows.clear();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return finished_ || !handed_.empty(); });
    rows.swap(handed_);
    return !rows.empty();
}

} // namespace app
