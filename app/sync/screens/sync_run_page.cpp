/*
 * Builds the widgets of the sync page once and afterwards only copies the sync state into them.
 * The constructor lays out the column and wires the buttons, and refresh() sets texts, visibility
 * and enabled states from page_.sync(). A button does not change the page itself: it navigates or
 * calls the sync state, and the effect shows with the next refresh(). Without a connected phone
 * the two cards are hidden and keep their last contents until a phone is connected again.
 */
#include "sync/screens/sync_run_page.h"

#include "context/page_context.h"
#include "core/task.h"
#include "sync/screens/connection_cards.h"
#include "sync/screens/sync_screen_values.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/screens/sync_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {
// QProgressBar counts in whole numbers, so the fraction from syncBarValue() is scaled to 0 to
// 1000, which gives steps of a tenth of a percent.
constexpr int kBarSteps = 1000;

// Adds up the sizes in 64 bits, as a music selection easily exceeds 32; an empty selection gives
// 0. It walks the whole selection on each refresh() with a connected phone.
qint64 selectedBytes(const SyncState& sync)
{
    qint64 sum = 0;
    for (const SyncSong& song : sync.syncSongs)
        sum += song.sizeBytes;
    return sum;
}
} // namespace

SyncRunPage::SyncRunPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(QStringLiteral("syncPage"));
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    steps_ = new SyncStepBar(content());
    column->addWidget(steps_);
    runEnd_ = new SyncRunEndBox(content());
    column->addWidget(runEnd_);
    notConnected_ = notConnectedCard(page_, content());
    column->addWidget(notConnected_);

    // Preparation card.
    auto* prepBody = new QWidget;
    auto* prepRow = new QHBoxLayout(prepBody);
    prepRow->setContentsMargins(0, 0, 0, 0);
    prepRow->setSpacing(8);
    songsChip_ = new SyncChip(QStringLiteral("library_music"), QString(), prepBody);
    songsChip_->setObjectName(QStringLiteral("chipSongs"));
    playlistsChip_ = new SyncChip(QStringLiteral("queue_music"), QString(), prepBody);
    playlistsChip_->setObjectName(QStringLiteral("chipPlaylists"));
    sizeChip_ = new SyncChip(QStringLiteral("storage"), QString(), prepBody);
    sizeChip_->setObjectName(QStringLiteral("chipSize"));
    changeSources_ = outlinedButton(QStringLiteral("folder"), QStringLiteral("Quellen ändern"), prepBody);
    changeSources_->setObjectName(QStringLiteral("changeSources"));
    // With page_ as the context object, Qt drops the connection when either the button or page_ is
    // destroyed, so the lambda cannot run on a page_ that is gone. The start and stop buttons are
    // wired the same way.
    connect(changeSources_, &QPushButton::clicked, &page_, [this] { page_.navigateTo(PageId::SyncSources); });
    prepRow->addWidget(songsChip_);
    prepRow->addWidget(playlistsChip_);
    prepRow->addWidget(sizeChip_);
    prepRow->addStretch();
    prepRow->addWidget(changeSources_);
    // The blank description is a placeholder; refresh() sets the text that fits the selection.
    preparation_ = new Card(QStringLiteral("checklist"), QStringLiteral("Abgleich vorbereiten"), QStringLiteral(" "),
                            prepBody, content());
    preparation_->setObjectName(QStringLiteral("preparationCard"));
    column->addWidget(preparation_);

    // Sync card.
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(12);
    bar_ = new QProgressBar(body);
    bar_->setObjectName(QStringLiteral("syncBar"));
    bar_->setRange(0, kBarSteps);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bodyColumn->addWidget(bar_);
    progress_ = new SyncProgressBox(body);
    bodyColumn->addWidget(progress_);
    message_ = new SyncMessageBox(body);
    bodyColumn->addWidget(message_);
    chips_ = new SyncCounterChips(true, body);
    bodyColumn->addWidget(chips_);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    start_ = filledButton(QStringLiteral("play_arrow"), QString(), body);
    start_->setObjectName(QStringLiteral("startSync"));
    // The click handler does not wait for the run; the task goes on by itself after the handler
    // returns.
    connect(start_, &QPushButton::clicked, &page_, [this] { detach(page_.sync().startSync()); });
    auto* stopBox = new QWidget(body);
    auto* stopStack = new QHBoxLayout(stopBox);
    stopStack->setContentsMargins(0, 0, 0, 0);
    stop_ = outlinedButton(QStringLiteral("stop"), QStringLiteral("Sync stoppen"), stopBox);
    stop_->setObjectName(QStringLiteral("stopSync"));
    // The spinner sits over the button's icon place while the stop is pending.
    stopSpinner_ = new Spinner(stop_);
    stopSpinner_->setObjectName(QStringLiteral("stopSpinner"));
    // Placed by hand, as the spinner is a child of the button and in no layout. Its 18 pixels
    // match the icon size set in refresh(), so a change to one needs the other.
    stopSpinner_->setGeometry(14, 10, 18, 18);
    stopSpinner_->hide();
    connect(stop_, &QPushButton::clicked, &page_, [this] { page_.sync().requestStopSync(); });
    stopStack->addWidget(stop_);
    // Both buttons may grow and have stretch 1, so start and stop share the row's width.
    start_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stop_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    buttons->addWidget(start_, 1);
    buttons->addWidget(stopBox, 1);
    bodyColumn->addLayout(buttons);
    syncCard_ = new Card(QStringLiteral("sync"), QStringLiteral("Synchronisierung starten"),
                         QStringLiteral("Beim Start wird automatisch geprüft, welche Songs auf dem Handy fehlen. "
                                        "Bereits vorhandene Musik wird nicht unnötig übertragen."),
                         body, content());
    syncCard_->setObjectName(QStringLiteral("syncCard"));
    column->addWidget(syncCard_);
    column->addStretch();
    // Has to stay last: refresh() uses the widget pointers set above, which have no value before.
    refresh();
}

void SyncRunPage::refresh()
{
    const SyncState& sync = page_.sync();
    steps_->refresh(page_);
    const bool connected = sync.phoneConnected;
    runEnd_->refresh(page_);
    notConnected_->setVisible(!connected);
    preparation_->setVisible(connected);
    syncCard_->setVisible(connected);
    // The step bar and the run end box are already up to date here; the rest belongs to the hidden
    // cards.
    if (!connected)
        return;

    setCardTexts(*preparation_, QStringLiteral("Abgleich vorbereiten"),
                 sync.syncSongs.isEmpty()
                     ? QStringLiteral("Füge zuerst Songs, Ordner oder Playlists zu deinen Quellen hinzu.")
                     : QStringLiteral("Vor dem Upload prüft die App automatisch, was auf dem Handy bereits "
                                      "vorhanden ist."));
    songsChip_->setText(QString::number(sync.syncSongs.size()) + QStringLiteral(" Songs ausgewählt"));
    playlistsChip_->setText(QString::number(sync.syncPlaylists.size()) + QStringLiteral(" Playlists"));
    sizeChip_->setText(formatBytes(selectedBytes(sync)));
    // The sources stay fixed while the phone is busy or a run is on.
    changeSources_->setEnabled(!sync.phoneBusy && !sync.syncRunning);

    setCardTexts(*syncCard_,
                 sync.syncRunning ? QStringLiteral("Synchronisierung läuft")
                                  : QStringLiteral("Synchronisierung starten"),
                 QStringLiteral("Beim Start wird automatisch geprüft, welche Songs auf dem Handy fehlen. Bereits "
                                "vorhandene Musik wird nicht unnötig übertragen."));
    // Rounds to the nearest step: 0.4567 becomes 456.7 and then 457, where a plain cast would give
    // 456.
    const int barValue = int(std::lround(syncBarValue(sync) * kBarSteps));
    if (bar_->value() != barValue)
        bar_->setValue(barValue);
    // The same condition as in syncBarValue(), so the box stays visible after a run that processed
    // songs, and the bar is at 0 whenever the box is hidden.
    const bool showProgress = sync.syncRunning || sync.processedSongs > 0;
    progress_->setVisible(showProgress);
    if (showProgress)
        progress_->refresh(page_);
    message_->refresh(page_);
    chips_->refresh(page_);

    // Qt reads a single & in a button text as a shortcut mark, hence literalButtonText(). The
    // comparison below uses the converted text, since that is what the button holds.
    const QString startText = literalButtonText(sync.syncSessionId.isEmpty() ? QStringLiteral("Abgleich & Sync starten")
                                                                              : QStringLiteral("Sync starten"));
    if (start_->text() != startText)
        start_->setText(startText);
    // syncStarting covers the time from the press until syncRunning is set, so a second press
    // cannot start another run.
    start_->setEnabled(sync.phoneConnected && !sync.phoneBusy && !sync.syncRunning && !sync.syncStarting
                       && !sync.syncSongs.isEmpty());
    // A disconnect asks for a stop even when no run is there to stop.
    const bool stopping
        = sync.syncStopRequested && (sync.syncRunning || sync.syncStarting || sync.run.runAlive());
    // A request that outlives its run, with all three run conditions false, shows the normal label
    // again.
    const QString stopText = stopping ? QStringLiteral("Stoppe ...") : QStringLiteral("Sync stoppen");
    // The label also serves as the mark for the icon: both change together and only when the state
    // switches. An icon changed elsewhere would not be corrected here until the next switch.
    if (stop_->text() != stopText) {
        stop_->setText(stopText);
        stop_->setIcon(stopping ? QIcon() : icon(QStringLiteral("stop"), 18, themeColors().primary));
        stop_->setIconSize(QSize(18, 18));
    }
    stopSpinner_->setVisible(stopping);
    // From the press of start on, the prepare included.
    stop_->setEnabled((sync.syncRunning || sync.syncStarting) && !stopping);
}

} // namespace app

#include "moc_sync_run_page.cpp"
