#pragma once

#include "app_export.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace app {

// Hands the rows of the import's query, as they are read, from the reading pool job to one
// that matches them meanwhile. A row is the record MediaMonkeyRows keeps for it; records do
// not move, so the other side may read them once taken.
class APP_EXPORT MediaMonkeyRowStream {
public:
    // The reading side.
    void push(const char* record);
    // No more rows; also after a failure. Every reader ends with it.
    void finish();

    // The other side: waits for rows and moves them, in order, to `rows` (cleared first);
    // false once finished and nothing is left.
    bool take(std::vector<const char*>& rows);

private:
    void handOver(std::unique_lock<std::mutex>& lock);

    std::vector<const char*> batch_; // the reader's own until handed over
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<const char*> handed_;
    bool finished_ = false;
};

} // namespace app
