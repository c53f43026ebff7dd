#include "sync/profile_sources_card.h"

#include <QWidget>

namespace app {

QWidget* profileSourcesCard(SyncPageState&, QWidget* parent)
{
    return new QWidget(parent); // not built yet
}

} // namespace app
