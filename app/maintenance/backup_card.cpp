/*
 * Builds the settings card for saving and restoring a backup. Each button starts a task on the
 * maintenance state without waiting for it, and the refresher at the end brings the busy flag, the
 * status text and the last backup's details back into the widgets. The refresher holds the page by
 * reference and the widgets by pointer, so it may run only while they exist.
 */
#include "maintenance/backup_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/update_date.h"
#include "ui/busy_button.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

// With 12 files the first line ends in "12 Dateien"; the path has the second line to itself.
QString lastBackupText(const BackupInfo& info)
{
    return u"Letztes Backup: "_s + formatUpdateDate(info.createdAt) + u" · "_s + QString::number(info.fileCount)
        + u" Dateien\n"_s + info.path;
}

QWidget* backupSettingsCard(PageContext& page, SettingsRefreshers& refreshers)
{
    const ThemeColors& colors = themeColors();
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 12);
    body->addWidget(textLabel(u"Musikdateien selbst werden nicht kopiert. Das Backup enthält alles, was Zorvik\u2019s Music "
                              "Player über deine Musik gespeichert hat."_s,
                              TextRole::BodyMedium, colors.onSurfaceVariant, box));

    auto* last = new QFrame(box);
    last->setObjectName(u"lastBackupBox"_s);
    // The selector matches the object name set above, which keeps the background off the labels
    // inside; the two names must change together. HexArgb is needed for the 8 % tint, as the
    // default form of name() drops the alpha.
    last->setStyleSheet(u"#lastBackupBox { background: %1; border-radius: 10px; }"_s.arg(
        withAlpha(colors.primary, 0.08).name(QColor::HexArgb)));
    auto* lastRow = new QHBoxLayout(last);
    lastRow->setContentsMargins(12, 10, 12, 10);
    lastRow->setSpacing(10);
    lastRow->addWidget(iconLabel(u"inventory_2"_s, 20, colors.primary, last), 0, Qt::AlignTop);
    auto* lastText = new ElidedLabel(QString(), themeFont(TextRole::BodyMedium), 2, colors.onSurface, last);
    lastText->setObjectName(u"lastBackupText"_s);
    lastRow->addWidget(lastText, 1);
    body->addWidget(last);

    QWidget* buttons = new QWidget(box);
    auto* flow = new FlowLayout(buttons, 10, 10);
    const BusyButton save = busyButton(u"save"_s, u"backupSaveButton"_s, buttons);
    QObject::connect(save.button, &QPushButton::clicked, box, [&page] { detach(page.maintenance().createUserBackup()); });
    flow->addWidget(save.button);
    QPushButton* restore = textButton(u"restore"_s, u"backupRestoreButton"_s, buttons);
    restore->setText(u"Backup wiederherstellen …"_s);
    QObject::connect(restore, &QPushButton::clicked, box, [&page] { detach(page.maintenance().restoreUserBackup()); });
    flow->addWidget(restore);
    body->addWidget(buttons);

    QLabel* status = statusLabel(u"backupStatus"_s, box);
    body->addWidget(status);

    refreshers.append([&page, last, lastText, save, restore, status] {
        const MaintenanceState& m = page.maintenance();
        // Without a backup the whole box is hidden and the label left alone, so the optional is
        // read only when it holds a value.
        last->setVisible(m.lastBackupInfo.has_value());
        if (m.lastBackupInfo)
            lastText->setText(lastBackupText(*m.lastBackupInfo));
        // The caption is passed on each refresh, along with the busy flag.
        save.show(m.backupBusy, u"Backup speichern …"_s);
        // Saving and restoring share one flag, so this button cannot start a restore while
        // backupBusy is set.
        restore->setEnabled(!m.backupBusy);
        showStatus(status, m.backupStatusText);
    });

    return new Card(u"backup"_s, u"Sicherung & Wiederherstellung"_s,
                    u"Sichere deine Mediathek-Konfiguration, Playlists, Sync-Profile, Bewertungen, Wiedergaben und "
                    "Programmeinstellungen in einer Datei."_s,
                    box);
}

} // namespace app
