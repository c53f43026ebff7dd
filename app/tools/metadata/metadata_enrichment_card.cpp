/*
 * Builds the card that starts, shows and stops a metadata run. The buttons hand a track list to
 * ToolsState and do not wait for the run; from then on the card learns of it only through the
 * state. A refresher appended to the caller's list reads that state, switches between the progress
 * panel and the idle row and renews their texts. Until it has run once, the two idle buttons have
 * no text.
 */
#include "tools/metadata/metadata_enrichment_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/library_state.h"
#include "tools/tool_counts.h"
#include "tools/tool_run_panel.h"
#include "tools/tools_state.h"
#include "ui/card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

QWidget* metadataEnrichmentCard(PageContext& page, const std::shared_ptr<ToolCounts>& counts,
                                SettingsRefreshers& refreshers)
{
    // Set by column(), which creates the box and hands out its layout through this pointer.
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    const ToolRunPanel run = toolRunPanel(QStringLiteral("metadata"), box);
    // Only raises a flag; the run looks at it before its next track. With the box as context
    // object, the connection ends when the box is destroyed.
    QObject::connect(run.stop, &QPushButton::clicked, box, [&page] {
        page.setState([&page] { page.tools().metadataEnrichmentCancelRequested = true; });
    });
    body->addWidget(run.widget);

    auto* idle = new QWidget(box);
    auto* idleRow = new QHBoxLayout(idle);
    idleRow->setContentsMargins(0, 0, 0, 0);
    idleRow->setSpacing(10);
    QPushButton* all = toolButton(QStringLiteral("travel_explore"), QStringLiteral("metadataAllButton"), idle);
    // A click handler cannot await, so the coroutine is detached. It asks for confirmation itself
    // and returns at once if a run is already going on.
    QObject::connect(all, &QPushButton::clicked, box,
                     [&page] { detach(page.tools().startMetadataEnrichment(page.library().libraryTracks())); });
    idleRow->addWidget(all);
    QPushButton* selected = toolButton(QStringLiteral("checklist"), QStringLiteral("metadataSelectedButton"), idle);
    QObject::connect(selected, &QPushButton::clicked, box, [&page] {
        detach(page.tools().startMetadataEnrichment(page.library().selectedMetadataTracks()));
    });
    idleRow->addWidget(selected);
    idleRow->addStretch();
    body->addWidget(idle);

    // Keeps plain pointers to the widgets, so it may be called only while the card exists; the
    // shared counts are kept alive by the captured pointer.
    refreshers.append([&page, run, idle, all, selected, counts] {
        const ToolsState& tools = page.tools();
        run.widget->setVisible(tools.metadataEnrichmentRunning);
        idle->setVisible(!tools.metadataEnrichmentRunning);
        if (tools.metadataEnrichmentRunning) {
            showProgress(run.bar, tools.metadataEnrichmentChecked, tools.metadataEnrichmentTotal);
            setTextIfChanged(run.progress, QString::number(tools.metadataEnrichmentChecked) + QStringLiteral(" von ")
                                           + QString::number(tools.metadataEnrichmentTotal)
                                           + QStringLiteral(" geprüft · ")
                                           + QString::number(tools.metadataEnrichmentCompleted)
                                           + QStringLiteral(" ergänzt"));
            showStatus(run.status, tools.metadataEnrichmentStatus);
            // The idle figures are left as they were: their buttons are hidden, and the first
            // refresh after the run sets them anew.
            return;
        }
        const qsizetype total = counts->libraryTracks;
        all->setText(QStringLiteral("Alle ") + QString::number(total) + QStringLiteral(" Titel prüfen"));
        all->setEnabled(total > 0);
        const qsizetype chosen = counts->selectedTracks;
        selected->setText(chosen > 0 ? QString::number(chosen) + QStringLiteral(" ausgewählte Titel prüfen")
                                     : QStringLiteral("Erst Titel mit STRG auswählen"));
        selected->setEnabled(chosen > 0);
    });

    return new Card(QStringLiteral("auto_awesome"), QStringLiteral("Meta-Vervollständigung"),
                    QStringLiteral("Ergänzt fehlende Songdaten kostenlos über MusicBrainz, Cover Art Archive "
                                   "und TheAudioDB. Vorhandene Angaben bleiben unverändert; bei MP3 werden "
                                   "ergänzte Werte direkt als ID3-Tags gespeichert."),
                    box);
}

} // namespace app
