#include "library/media_monkey/media_monkey_card.h"

#include "core/task.h"
#include "library/library_state.h"
#include "shell/sync_page_state.h"
#include "ui/busy_button.h"
#include "ui/card.h"
#include "ui/theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

QWidget* mediaMonkeyCard(SyncPageState& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    body->addWidget(textLabel(QStringLiteral("Wähle eine geschlossene MediaMonkey-Datenbank oder eine davon erstellte "
                                             "Kopie. Die Originaldatenbank wird nie verändert."),
                              TextRole::BodyMedium, themeColors().onSurfaceVariant, box));
    const BusyButton import = busyButton(QStringLiteral("file_open"), QStringLiteral("mediaMonkeyButton"), box);
    QObject::connect(import.button, &QPushButton::clicked, box,
                     [&page] { detach(page.library().importMediaMonkeyDatabase()); });
    body->addWidget(import.button, 0, Qt::AlignLeft);

    QVBoxLayout* resultLayout = nullptr;
    QWidget* result = column(resultLayout, 6);
    result->setParent(box);
    QProgressBar* bar = progressBar(QStringLiteral("mediaMonkeyProgress"), result);
    resultLayout->addWidget(bar);
    QLabel* line = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, result);
    line->setObjectName(QStringLiteral("mediaMonkeyResult"));
    resultLayout->addWidget(line);
    QLabel* counts = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, result);
    counts->setObjectName(QStringLiteral("mediaMonkeyCounts"));
    resultLayout->addWidget(counts);
    QLabel* status = statusLabel(QStringLiteral("mediaMonkeyStatus"), result);
    resultLayout->addWidget(status);
    body->addWidget(result);

    refreshers.append([&page, import, result, bar, line, counts, status] {
        const LibraryState& l = page.library();
        import.show(l.mediaMonkeyImportRunning, l.mediaMonkeyImportRunning
                                                    ? QStringLiteral("MediaMonkey-Daten werden übernommen ...")
                                                    : QStringLiteral("MM5.DB auswählen und importieren"));
        result->setVisible(l.mediaMonkeyTotal > 0);
        if (l.mediaMonkeyTotal <= 0)
            return;
        bar->setVisible(l.mediaMonkeyImportRunning);
        showProgress(bar, l.mediaMonkeyChecked, l.mediaMonkeyTotal);
        setTextIfChanged(line, QString::number(l.mediaMonkeyChecked) + QStringLiteral(" von ")
                                   + QString::number(l.mediaMonkeyTotal) + QStringLiteral(" DB-Titeln geprüft · ")
                                   + QString::number(l.mediaMonkeyMatched) + QStringLiteral(" zugeordnet · ")
                                   + QString::number(l.mediaMonkeyMp3Written)
                                   + QStringLiteral(" MP3-Dateien geschrieben"));
        setTextIfChanged(counts, QStringLiteral("Nicht gefunden: ") + QString::number(l.mediaMonkeyNotFound)
                                     + QStringLiteral(" · Nicht eindeutig: ") + QString::number(l.mediaMonkeyAmbiguous)
                                     + QStringLiteral(" · Nicht-MP3 lokal übernommen: ")
                                     + QString::number(l.mediaMonkeyNonMp3Kept) + QStringLiteral(" · Schreibfehler: ")
                                     + QString::number(l.mediaMonkeyWriteErrors));
        showStatus(status, l.mediaMonkeyStatus);
    });

    return new Card(QStringLiteral("move_to_inbox"), QStringLiteral("MediaMonkey-Daten übernehmen"),
                    QStringLiteral("Übernimm Titel, Interpret, Album, Genre, Jahr, BPM, Bewertung, Wiedergaben "
                                   "und weitere Songinformationen aus einer MM5.DB. Die Daten werden passenden "
                                   "MP3-Dateien direkt als ID3-Tags hinzugefügt."),
                    box);
}

} // namespace app
