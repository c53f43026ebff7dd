#include "library/media_monkey/media_monkey_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/library_state.h"
#include "library/media_monkey/media_monkey_stop.h"
#include "ui/busy_button.h"
#include "ui/card.h"
#include "ui/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

namespace {

// Holds lines whose contents change while an import runs: the buttons (the busy text, the
// cancel button) and the progress lines, whose texts change many times a second. A child's
// new size asks its layout to be done again, up to the settings page, and that page measures
// every wrapped text of its cards anew: tens of milliseconds per change at 100,000 rows.
// Here a change only places the lines again; the page is laid out anew only when the lines
// need another height.
class PlacedLines : public QWidget {
public:
    explicit PlacedLines(int spacing) : spacing_(spacing)
    {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(0);
    }

    template<typename W>
    W* add(W* line)
    {
        line->setParent(this);
        lines_.append(line);
        return line;
    }

protected:
    bool event(QEvent* event) override
    {
        // Without a layout of its own, a child's changed text or visibility arrives here.
        if (event->type() == QEvent::LayoutRequest)
            place();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place()
    {
        const int width = this->width();
        int y = 0;
        for (const QPointer<QWidget>& line : lines_) {
            if (!line || line->isHidden())
                continue;
            const int wanted = line->hasHeightForWidth() ? line->heightForWidth(width) : line->sizeHint().height();
            const int height = std::clamp(wanted, line->minimumHeight(), line->maximumHeight());
            if (y > 0)
                y += spacing_;
            line->setGeometry(0, y, width, height);
            y += height;
        }
        if (y != this->height())
            setFixedHeight(y);
    }

    int spacing_;
    QList<QPointer<QWidget>> lines_;
};

} // namespace

QWidget* mediaMonkeyCard(PageContext& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    body->addWidget(textLabel(QStringLiteral("Wähle eine geschlossene MediaMonkey-Datenbank oder eine davon erstellte "
                                             "Kopie. Die Originaldatenbank wird nie verändert."),
                              TextRole::BodyMedium, themeColors().onSurfaceVariant, box));
    auto* buttonLine = new PlacedLines(0);
    buttonLine->setParent(box);
    auto* buttons = buttonLine->add(new QWidget(buttonLine));
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    const BusyButton import = busyButton(QStringLiteral("file_open"), QStringLiteral("mediaMonkeyButton"), buttons);
    QObject::connect(import.button, &QPushButton::clicked, box,
                     [&page] { detach(page.library().importMediaMonkeyDatabase()); });
    row->addWidget(import.button);
    // Only while an import runs; pressed once, it waits for the import to end.
    QPushButton* cancel = textButton(QStringLiteral("close"), QStringLiteral("mediaMonkeyCancel"), buttons);
    cancel->setText(QStringLiteral("Abbrechen"));
    cancel->hide();
    QObject::connect(cancel, &QPushButton::clicked, box, [&page] {
        if (page.library().mediaMonkeyImportRunning)
            page.setState([&page] { stopMediaMonkeyImport(page.library()); });
    });
    row->addWidget(cancel);
    row->addStretch(1);
    // The row's height from the start, so the first layout of the page has it.
    buttonLine->setFixedHeight(buttons->sizeHint().height());
    body->addWidget(buttonLine);

    auto* result = new PlacedLines(6);
    result->setParent(box);
    QProgressBar* bar = result->add(progressBar(QStringLiteral("mediaMonkeyProgress"), result));
    QLabel* line = result->add(textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, result));
    line->setObjectName(QStringLiteral("mediaMonkeyResult"));
    QLabel* counts = result->add(textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, result));
    counts->setObjectName(QStringLiteral("mediaMonkeyCounts"));
    QLabel* status = result->add(statusLabel(QStringLiteral("mediaMonkeyStatus"), result));
    body->addWidget(result);

    refreshers.append([&page, import, cancel, result, bar, line, counts, status] {
        const LibraryState& l = page.library();
        import.show(l.mediaMonkeyImportRunning, l.mediaMonkeyImportRunning
                                                    ? QStringLiteral("MediaMonkey-Daten werden übernommen ...")
                                                    : QStringLiteral("MM5.DB auswählen und importieren"));
        if (cancel->isHidden() == l.mediaMonkeyImportRunning)
            cancel->setVisible(l.mediaMonkeyImportRunning);
        const bool cancelable = l.mediaMonkeyImportRunning && !l.mediaMonkeyStop->load();
        if (cancel->isEnabled() != cancelable)
            cancel->setEnabled(cancelable);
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
