/*
 * Builds the settings card for shutting the PC down after a sync. Clicks go from the controls into
 * SyncState, and a refresher appended to the caller's list carries the state back into the
 * controls. Nothing is filled in while building, so the caller has to run the refresher before the
 * card shows the current state.
 */
#include "sync/screens/after_sync_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

QWidget* afterSyncCard(PageContext& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 10);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(iconLabel(QStringLiteral("power_settings_new"), 22, themeColors().primary, box), 0, Qt::AlignTop);
    SwitchRow shutdown = switchRow(QStringLiteral("PC nach erfolgreichem Sync herunterfahren"),
                                   QStringLiteral("Nach einem fehlerfreien Sync erscheint ein 60-Sekunden-Countdown. Bei "
                                                  "Fehlern oder Abbruch wird nicht heruntergefahren."),
                                   box);
    shutdown.box->setObjectName(QStringLiteral("shutdownSwitch"));
    // QCheckBox emits toggled for changes made in code as well as for clicks, which is why the
    // refresher sets the box through setCheckedQuietly.
    QObject::connect(shutdown.box, &QCheckBox::toggled, box, [&page](bool on) {
        page.setState([&page, on] { page.sync().shutdownAfterSync = on; });
    });
    row->addWidget(shutdown.widget, 1);
    body->addLayout(row);

    auto* abort = new QPushButton(icon(QStringLiteral("cancel_schedule_send"), 18, themeColors().primary),
                                  QStringLiteral("Geplantes Herunterfahren abbrechen"), box);
    abort->setObjectName(QStringLiteral("abortShutdownButton"));
    // The abort is a coroutine; detach starts it without the click handler waiting for its end.
    QObject::connect(abort, &QPushButton::clicked, box,
                     [&page] { detach(page.sync().abortScheduledWindowsShutdown()); });
    body->addWidget(abort, 0, Qt::AlignLeft);

    // Captures plain pointers to the switch and the button, so it must not run once the card is
    // destroyed. The inner box is the switch, not the surrounding widget of the same name.
    refreshers.append([&page, box = shutdown.box, abort] {
        const SyncState& sync = page.sync();
        setCheckedQuietly(box, sync.shutdownAfterSync);
        box->setEnabled(!sync.syncRunning);
        abort->setVisible(sync.shutdownScheduled);
    });

    return new Card(QStringLiteral("power_settings_new"), QStringLiteral("Nach dem Sync"),
                    QStringLiteral("Lege fest, was die Windows-App nach einem vollständig erfolgreichen Sync tun "
                                   "soll."),
                    box);
}

} // namespace app
