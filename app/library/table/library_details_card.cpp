/*
 * Builds the settings card that chooses which details the track list shows beside the title.
 * Toggling a chip changes visibleDetails in the library state and starts a background save; the
 * appended refresher carries the state back to the chips. Two more buttons open the column layout
 * dialog and the library menu dialog.
 */
#include "library/table/library_details_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/table/column_layout.h"
#include "library/table/library_menu.h"
#include "ui/card.h"
#include "ui/dialog_actions.h"
#include "ui/flow_box.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace app {

QWidget* libraryDetailsCard(PageContext& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 12);

    auto* chips = new FlowBox(box);
    QList<std::pair<QToolButton*, LibraryDetail>> buttons;
    for (const LibraryDetail detail : allLibraryDetails()) {
        QToolButton* button = chip(QString(), libraryDetailLabel(detail), chips);
        button->setObjectName(QStringLiteral("detailChip"));
        // box is the connection's context, so the handler ends with the card's body. The page is
        // captured by reference and must outlive it.
        QObject::connect(button, &QToolButton::toggled, box, [&page, detail](bool on) {
            page.setState([&page, detail, on] {
                OrderedSet<LibraryDetail>& visible = page.library().visibleDetails;
                if (on)
                    visible.insert(detail);
                else
                    visible.remove(detail);
            });
            // Runs after setState(), so that the save starts with the new selection in place.
            page.saveDesktopLibraryInBackground();
        });
        chips->add(button);
        buttons.append({button, detail});
    }
    body->addWidget(chips);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* layoutChip = new QPushButton(icon(QStringLiteral("view_week"), 18, themeColors().primary),
                                       literalButtonText(QStringLiteral("Reihenfolge & Breite")), box);
    // The click handler cannot wait for a coroutine, so the dialog's task is passed to detach().
    QObject::connect(layoutChip, &QPushButton::clicked, box,
                     [&page] { detach(showColumnLayoutDialog(page, dialogParentWindow())); });
    actions->addWidget(layoutChip);
    auto* menuChip = new QPushButton(icon(QStringLiteral("menu"), 18, themeColors().primary),
                                     literalButtonText(QStringLiteral("Mediathek-Menü")), box);
    QObject::connect(menuChip, &QPushButton::clicked, box, [&page] { detach(showLibraryMenuDialog(page, dialogParentWindow())); });
    actions->addWidget(menuChip);
    actions->addStretch();
    body->addLayout(actions);

    // The chips get their checked state from here, not while they are built. toggled also fires
    // for changes made by code, so a plain setChecked() would write the state back and save. The
    // list is copied with bare button pointers, so the refresher must not run after the card is
    // gone.
    refreshers.append([&page, buttons] {
        const OrderedSet<LibraryDetail>& visible = page.library().visibleDetails;
        for (const auto& [button, detail] : buttons)
            setCheckedQuietly(button, visible.contains(detail));
    });

    return new Card(QStringLiteral("view_column"), QStringLiteral("Details in der Titelliste"),
                    QStringLiteral("Wähle aus, welche Informationen neben dem Titel in „Alle Titel“ angezeigt "
                                   "werden sollen. Deine Auswahl bleibt gespeichert."),
                    box);
}

} // namespace app
