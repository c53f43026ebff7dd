/*
 * Builds the card with the installed version, the time of the last update check and the buttons
 * that start and stop one. The widgets are created once; what they show comes from a closure
 * appended to the refreshers, which reads the maintenance state anew on each run. The buttons only
 * call into that state, so a click shows on the card when the refreshers next run.
 */
#include "maintenance/updates_card.h"

#include "context/page_context.h"
#include "core/app_identity.h"
#include "core/task.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/update_date.h"
#include "ui/busy_button.h"
#include "ui/card.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

QWidget* updatesCard(PageContext& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 10);
    QLabel* text = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, box);
    text->setObjectName(QStringLiteral("updateText"));
    body->addWidget(text);
    const BusyButton check = busyButton(QStringLiteral("refresh"), QStringLiteral("updateButton"), box);
    // The box is the context object, so the connection ends with it; page is held by reference and
    // must outlive the box.
    QObject::connect(check.button, &QPushButton::clicked, box,
                     [&page] { detach(page.maintenance().checkForUpdates(true)); });
    QPushButton* stop = textButton(QStringLiteral("close"), QStringLiteral("updateStopButton"), box);
    stop->setText(QStringLiteral("Abbrechen"));
    stop->setFlat(true);
    QObject::connect(stop, &QPushButton::clicked, box, [&page] { page.maintenance().stopUpdateCheck(); });
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    buttons->addWidget(check.button);
    buttons->addWidget(stop);
    buttons->addStretch(1);
    body->addLayout(buttons);

    // The closure holds plain pointers to the label and the buttons, so it must not run after the
    // card is destroyed.
    refreshers.append([&page, text, check, stop] {
        const MaintenanceState& m = page.maintenance();
        setTextIfChanged(text, QStringLiteral("Installierte Version: ") + productVersion() + QStringLiteral("\n")
                                   + (m.lastUpdateCheckAt.isEmpty()
                                          ? QStringLiteral("Noch nicht nach Updates gesucht.")
                                          : QStringLiteral("Zuletzt geprüft: ") + formatUpdateDate(m.lastUpdateCheckAt)));
        check.show(m.checkingForUpdates, QStringLiteral("Jetzt nach Updates suchen"));
        // Follows updateCheckWaiting() and not checkingForUpdates, so the busy button can show
        // without a stop button beside it.
        stop->setVisible(m.updateCheckWaiting());
    });

    return new Card(QStringLiteral("system_update"), QStringLiteral("Programmupdates"),
                    QStringLiteral("Beim Start prüft Zorvik's Music Player automatisch auf neue Versionen. Deine "
                                   "Geräteprofile und lokalen Daten bleiben dabei erhalten."),
                    box);
}

} // namespace app
