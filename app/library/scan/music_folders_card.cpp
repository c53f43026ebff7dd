/*
 * Builds the card's fixed widgets once and appends a refresher that brings them in line with the
 * library's state. The refresher compares the folder list with the one it last showed and rebuilds
 * the rows only when they differ; the scan lock and the reachability are updated on every run. It
 * holds page, folders and the widgets by reference or plain pointer, so these must still exist
 * whenever it runs. Clicks start the library's coroutines detached, and their results come back
 * through the page's state.
 */
#include "library/scan/music_folders_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/scan/music_folder_reachability.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace app {

QWidget* musicFoldersCard(PageContext& page, const MusicFolderReachability& folders, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* add = new QPushButton(icon(QStringLiteral("create_new_folder"), 18, themeColors().onPrimaryContainer),
                                QStringLiteral("Musikordner hinzufügen"), box);
    add->setObjectName(QStringLiteral("addFolderButton"));
    // With box as the context the connection ends when box is destroyed. The click handler does
    // not wait for the coroutine.
    QObject::connect(add, &QPushButton::clicked, box, [&page] { detach(page.library().addMusicLibraryFolder()); });
    buttons->addWidget(add);

    // The button has no text of its own: a layout inside it holds the icon, the spinner and the
    // label, so that the spinner can take the icon's place during a scan.
    auto* rescan = new QPushButton(box);
    rescan->setObjectName(QStringLiteral("rescanButton"));
    auto* rescanRow = new QHBoxLayout(rescan);
    rescanRow->setContentsMargins(12, 6, 14, 6);
    rescanRow->setSpacing(8);
    QLabel* refreshIcon = iconLabel(QStringLiteral("refresh"), 18, themeColors().primary, rescan);
    auto* spinner = new Spinner(rescan);
    spinner->setObjectName(QStringLiteral("scanSpinner"));
    spinner->hide();
    rescanRow->addWidget(refreshIcon);
    rescanRow->addWidget(spinner);
    rescanRow->addWidget(textLabel(QStringLiteral("Jetzt neu einlesen"), TextRole::BodyMedium, themeColors().onSurface,
                                   rescan, false));
    // A push button's own size hint counts its text and icon, not a layout inside it; without this
    // minimum the contents could be squeezed.
    rescan->setMinimumSize(rescanRow->sizeHint());
    QObject::connect(rescan, &QPushButton::clicked, box, [&page] { detach(page.library().scanMusicLibrary()); });
    buttons->addWidget(rescan);
    buttons->addStretch();
    body->addLayout(buttons);

    auto* empty = textLabel(QStringLiteral("Noch kein Musikordner hinterlegt. Wähle einen oder mehrere Ordner mit deiner "
                                           "Musik aus."),
                            TextRole::BodyMedium, themeColors().onSurfaceVariant, box);
    empty->setObjectName(QStringLiteral("noFolderText"));
    body->addWidget(empty);

    QVBoxLayout* rowsLayout = nullptr;
    QWidget* rows = column(rowsLayout, 6);
    body->addWidget(rows);

    // Only the parts of a row that change after it is built; the path stays fixed until the next
    // rebuild.
    struct FolderRow {
        QString folder;
        QLabel* icon;
        QLabel* status;
        QToolButton* remove;
    };
    // Both lists are shared pointers captured by the refresher, so they outlive this function, and
    // copies of the refresher work on the same rows.
    auto built = std::make_shared<QList<FolderRow>>();
    auto shownFolders = std::make_shared<QStringList>();
    shownFolders->append(QStringLiteral("\x1f")); // never a folder list: forces the first build

    refreshers.append([&page, &folders, add, rescan, refreshIcon, spinner, empty, rows, rowsLayout, built,
                       shownFolders] {
        const bool scanning = page.library().libraryScanRunning;
        // Adding ends in a scan, and a scan asked for while another runs returns at once, so these
        // buttons stay locked until it is over.
        add->setEnabled(!scanning);
        rescan->setEnabled(!scanning);
        refreshIcon->setVisible(!scanning);
        spinner->setVisible(scanning);

        const QStringList& sourceFolders = page.library().sourceFolders;
        empty->setVisible(sourceFolders.isEmpty());
        // The comparison includes the order: one folder added, removed or moved rebuilds all rows.
        if (sourceFolders != *shownFolders) {
            *shownFolders = sourceFolders;
            // Cleared before the widgets go, so that the loop at the end never reaches labels of a
            // removed row.
            built->clear();
            // takeAt hands over the layout item but not its widget, so the two are freed
            // separately. The widget is hidden before it loses its parent, since a parentless
            // widget is a window of its own, and deleteLater keeps it alive until the event loop
            // runs, in case one of its own events led here.
            while (QLayoutItem* item = rowsLayout->takeAt(0)) {
                if (QWidget* widget = item->widget()) {
                    widget->hide();
                    widget->setParent(nullptr);
                    widget->deleteLater();
                }
                delete item;
            }
            for (const QString& folder : sourceFolders) {
                auto* row = new QWidget(rows);
                row->setObjectName(QStringLiteral("musicFolderRow"));
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(4, 4, 0, 4);
                line->setSpacing(12);
                QLabel* glyph = iconLabel(QStringLiteral("folder"), 22, themeColors().primary, row);
                line->addWidget(glyph);
                auto* texts = new QVBoxLayout;
                texts->setSpacing(1);
                auto* path = new ElidedLabel(folder, themeFont(TextRole::BodyLarge), 1, themeColors().onSurface, row);
                path->setElideMode(Qt::ElideMiddle);
                path->setObjectName(QStringLiteral("folderPath"));
                path->setMinimumWidth(40);
                // The path's full length must not widen the card: the label ignores its width
                // hint, takes what the stretch leaves it and elides in the middle, so the start
                // and the last folder's name stay readable.
                path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                texts->addWidget(path);
                QLabel* status = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, row, false);
                status->setObjectName(QStringLiteral("folderStatus"));
                texts->addWidget(status);
                line->addLayout(texts, 1);
                auto* remove = new QToolButton(row);
                remove->setObjectName(QStringLiteral("removeFolderButton"));
                remove->setAutoRaise(true);
                remove->setIcon(icon(QStringLiteral("delete_outline"), 20, themeColors().onSurfaceVariant));
                remove->setToolTip(QStringLiteral("Musikordner entfernen"));
                // The lambda copies the entry exactly as it is listed, which matters because the
                // removal looks for an equal string, not a normalised one.
                QObject::connect(remove, &QToolButton::clicked, remove,
                                 [&page, folder] { detach(page.library().askRemoveMusicLibraryFolder(folder)); });
                line->addWidget(remove);
                rowsLayout->addWidget(row);
                built->append({folder, glyph, status, remove});
            }
        }
        // Runs after a rebuild too, which is why new rows can start with an empty status. A folder
        // not yet checked counts as reachable, so its row shows no warning before an answer
        // arrives.
        for (const FolderRow& row : *built) {
            const bool reachable = folders.reachable(row.folder);
            // The icon label draws the glyph named by its text, so changing the text swaps the
            // picture.
            setTextIfChanged(row.icon, reachable ? QStringLiteral("folder") : QStringLiteral("folder_off"));
            setTextIfChanged(row.status, reachable ? QStringLiteral("Wird in der Mediathek berücksichtigt")
                                                   : QStringLiteral("Ordner momentan nicht erreichbar"));
            row.remove->setEnabled(!scanning);
        }
    });

    return new Card(QStringLiteral("folder"), QStringLiteral("Musikquellen für die Mediathek"),
                    QStringLiteral("Lege hier die Ordner auf deinem PC fest, die in deiner Mediathek erscheinen "
                                   "sollen. Diese Ordner werden nicht automatisch mit dem Handy synchronisiert."),
                    box);
}

} // namespace app
