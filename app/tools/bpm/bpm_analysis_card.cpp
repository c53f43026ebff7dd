/*
 * Builds the card that starts, watches and stops the BPM analysis. The buttons only hand work to
 * ToolsState, which owns the run and its counters. A refresher appended to the caller's list reads
 * that state back and switches between the progress panel and the row of idle buttons, so the card
 * keeps no state of its own.
 */
#include "tools/bpm/bpm_analysis_card.h"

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

QWidget* bpmAnalysisCard(PageContext& page, const std::shared_ptr<ToolCounts>& counts,
                         SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    const ToolRunPanel run = toolRunPanel(QStringLiteral("bpm"), box);
    QObject::connect(run.stop, &QPushButton::clicked, box, [&page] {
        // The flag must be set before the kill: when the decoder ends, detectBpm reads it to tell
        // a stop from a decoding error.
        page.setState([&page] { page.tools().bpmAnalysisCancelRequested = true; });
        // The decoder of a long file would otherwise run to its end.
        killProcess(page.tools().bpmProcess.data());
    });
    body->addWidget(run.widget);

    auto* idle = new QWidget(box);
    auto* idleRow = new QHBoxLayout(idle);
    idleRow->setContentsMargins(0, 0, 0, 0);
    idleRow->setSpacing(10);
    QPushButton* all = toolButton(QStringLiteral("speed"), QStringLiteral("bpmAllButton"), idle);
    // The whole library is passed on; startBpmAnalysis picks out the tracks without a tempo
    // itself. The task is detached because a click handler cannot wait for it.
    QObject::connect(all, &QPushButton::clicked, box,
                     [&page] { detach(page.tools().startBpmAnalysis(page.library().libraryTracks())); });
    idleRow->addWidget(all);
    QPushButton* selected = toolButton(QStringLiteral("checklist"), QStringLiteral("bpmSelectedButton"), idle);
    QObject::connect(selected, &QPushButton::clicked, box,
                     [&page] { detach(page.tools().startBpmAnalysis(page.library().selectedMetadataTracks())); });
    idleRow->addWidget(selected);
    QPushButton* issues = textButton(QStringLiteral("help_outline"), QStringLiteral("bpmIssuesButton"), idle);
    QObject::connect(issues, &QPushButton::clicked, box, [&page] { detach(page.tools().showBpmIssueTracks()); });
    idleRow->addWidget(issues);
    idleRow->addStretch();
    body->addWidget(idle);

    // Holds the page by reference and the widgets as plain pointers, so it must not be called once
    // either is gone. The counts are shared and stay alive with it.
    refreshers.append([&page, run, idle, all, selected, issues, counts] {
        const ToolsState& tools = page.tools();
        run.widget->setVisible(tools.bpmAnalysisRunning);
        idle->setVisible(!tools.bpmAnalysisRunning);
        if (tools.bpmAnalysisRunning) {
            showProgress(run.bar, tools.bpmAnalysisProcessed, tools.bpmAnalysisTotal);
            setTextIfChanged(run.progress, QString::number(tools.bpmAnalysisProcessed) + QStringLiteral(" von ")
                                           + QString::number(tools.bpmAnalysisTotal)
                                           + QStringLiteral(" analysiert · ") + QString::number(tools.bpmValuesSaved)
                                           + QStringLiteral(" BPM-Werte gespeichert"));
            showStatus(run.status, tools.bpmAnalysisStatus);
            // The idle buttons are hidden during a run, so their texts and counts are brought up
            // to date only after it.
            return;
        }
        const qsizetype missing = counts->withoutTempo;
        all->setText(QString::number(missing) + QStringLiteral(" Titel ohne BPM analysieren"));
        all->setEnabled(missing > 0);
        selected->setText(counts->selectedTracks > 0 ? QStringLiteral("Auswahl ohne BPM analysieren")
                                                     : QStringLiteral("Erst Titel mit STRG auswählen"));
        // Text and state follow different counts: with four tracks selected that all have a tempo,
        // the button names the selection but stays disabled.
        selected->setEnabled(counts->selectedWithoutTempo);
        issues->setVisible(!tools.bpmIssueTracks.isEmpty());
        issues->setText(QString::number(tools.bpmIssueTracks.size()) + QStringLiteral(" unsichere Ergebnisse"));
    });

    return new Card(QStringLiteral("speed"), QStringLiteral("BPM automatisch ermitteln"),
                    QStringLiteral("Analysiert Titel ohne Tempoangabe direkt auf diesem PC. Sichere Ergebnisse "
                                   "werden in der Mediathek gespeichert und bei MP3-Dateien zusätzlich als "
                                   "TBPM-Tag in die Datei geschrieben."),
                    box);
}

} // namespace app
