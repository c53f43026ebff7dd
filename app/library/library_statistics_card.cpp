#include "library/library_statistics_card.h"

namespace app {

QWidget* libraryStatisticsCard(SyncPageState&)
{
    return nullptr; // not built yet
}

} // namespace app
