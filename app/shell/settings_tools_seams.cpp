/*
 * Keeps the settings page's tool fields in a child object of the page state, found by its object
 * name, and gives the tool actions empty bodies. Both accessors share that lookup, but the
 * non-const one alone creates the child.
 */
#include "shell/settings_tools_seams.h"

#include "shell/sync_page_state.h"

#include <QObject>

namespace app {

namespace {

// Holds the fields as a child of the page so they live and die with it.
class FieldsHolder : public QObject {
public:
    explicit FieldsHolder(QObject* parent) : QObject(parent) { setObjectName(name()); }
    static QString name() { return QStringLiteral("settingsToolFields"); }
    SettingsToolFields fields;
};

FieldsHolder* holder(const SyncPageState& page)
{
    // The cast holds as long as no other direct child of the page carries this object name.
    return static_cast<FieldsHolder*>(page.findChild<QObject*>(FieldsHolder::name(), Qt::FindDirectChildrenOnly));
}

} // namespace

SettingsToolFields& settingsToolFields(SyncPageState& page)
{
    FieldsHolder* found = holder(page);
    if (!found)
        found = new FieldsHolder(&page);
    return found->fields;
}

const SettingsToolFields& settingsToolFields(const SyncPageState& page)
{
    // A const page cannot gain a child, so reads before the first write get these shared defaults.
    static const SettingsToolFields initial;
    const FieldsHolder* found = holder(page);
    return found ? found->fields : initial;
}

void startMetadataEnrichment(SyncPageState&, QList<DesktopLibraryTrack>) {}

void startBpmAnalysis(SyncPageState&, QList<DesktopLibraryTrack>) {}

void showBpmIssueTracks(SyncPageState&) {}

QCoro::Task<> importMediaMonkeyDatabase(SyncPageState&) { co_return; }

QCoro::Task<> abortScheduledWindowsShutdown(SyncPageState&) { co_return; }

QWidget* openRgbSettingsCard(SyncPageState&) { return nullptr; }

} // namespace app
