/*
 * Shows how a sync run is getting on, in a card that comes in two forms. The form is fixed at
 * construction and decides on the texts, the stop button and whether the icon follows the run.
 * SyncProgressCard::refresh takes everything from the sync state and leaves the bar and the labels
 * alone where they already match. On the activity page the page's own refresh passes the call on;
 * the settings section has no such page, so activityContent ties the card to PageContext::changed.
 */
#include "sync/screens/sync_activity_page.h"

#include "context/page_context.h"
#include "sync/screens/sync_screen_values.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/screens/sync_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace app {

namespace {
constexpr int kBarSteps = 1000;
} // namespace

SyncProgressCard::SyncProgressCard(PageContext& page, Form form, QWidget* parent)
    : QWidget(parent), page_(page), form_(form)
{
    const ThemeColors& colors = themeColors();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    bar_ = new QProgressBar(body);
    bar_->setObjectName(QStringLiteral("activityBar"));
    bar_->setRange(0, kBarSteps);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    column->addWidget(bar_);
    chips_ = new SyncCounterChips(false, body);
    column->addWidget(chips_);
    status_ = new ElidedLabel(QString(), themeFont(TextRole::BodyMedium), 1, colors.onSurface, body);
    status_->setObjectName(QStringLiteral("activityStatus"));
    column->addWidget(status_);
    detail_ = new ElidedLabel(QString(), themeFont(TextRole::BodyMedium), 1, colors.onSurfaceVariant, body);
    detail_->setObjectName(QStringLiteral("activityDetail"));
    column->addWidget(detail_);
    // In the other form stop_ stays null, which is why refresh() tests it before use.
    if (form_ == Form::settings) {
        stop_ = outlinedButton(QStringLiteral("stop"), QStringLiteral("Sync stoppen"), body);
        stop_->setObjectName(QStringLiteral("activityStop"));
        connect(stop_, &QPushButton::clicked, &page_, [this] { page_.sync().requestStopSync(); });
        column->addWidget(stop_, 0, Qt::AlignLeft);
    }
    // Must name the icon the card is really built with, because refresh() compares against it to
    // decide on a replacement. If a sync is already running, the refresh() below swaps the
    // settings card at once.
    cardIcon_ = form_ == Form::settings ? QStringLiteral("history") : QStringLiteral("sync");
    card_ = new Card(cardIcon_, QStringLiteral("Sync-Aktivität"), QStringLiteral(" "), body, this);
    card_->setObjectName(QStringLiteral("syncProgressCard"));
    outer->addWidget(card_);
    refresh();
}

void SyncProgressCard::refresh()
{
    const SyncState& sync = page_.sync();
    if (form_ == Form::activityPage) {
        setCardTexts(*card_, sync.syncRunning ? QStringLiteral("Sync läuft") : QStringLiteral("Sync-Aktivität"),
                     QStringLiteral("Fortschritt und Meldungen ausschließlich für den Handy-Abgleich."));
    } else {
        const QString iconName = sync.syncRunning ? QStringLiteral("sync") : QStringLiteral("history");
        if (iconName != cardIcon_) {
            // The avatar's glyph is fixed, so the card is replaced when its icon changes.
            cardIcon_ = iconName;
            // The body moves to the new card as it is, so bar_, chips_, the labels and stop_ keep
            // pointing to live widgets. It has to be moved before the old card is deleted, or it
            // would be destroyed along with it.
            QWidget* body = card_->body();
            auto* fresh = new Card(cardIcon_, QString(), QStringLiteral(" "), body, this);
            fresh->setObjectName(card_->objectName());
            layout()->replaceWidget(card_, fresh);
            delete card_;
            card_ = fresh;
            // Qt hides a widget when it gets a new parent, and a child added to a visible parent
            // starts hidden, so both need an explicit show.
            body->show();
            card_->show();
        }
        setCardTexts(*card_, sync.syncRunning ? QStringLiteral("Aktiver Sync") : QStringLiteral("Sync-Aktivität"),
                     sync.syncRunning ? QStringLiteral("Die Übertragung läuft weiter, auch wenn du diese Ansicht "
                                                       "verlässt.")
                                      : QStringLiteral("Hier findest du Statusmeldungen und technische Details, "
                                                       "falls etwas nicht klappt."));
    }
    const int barValue = int(std::lround(syncBarValue(sync) * kBarSteps));
    if (bar_->value() != barValue)
        bar_->setValue(barValue);
    chips_->refresh(page_);
    const QString status = QStringLiteral("Status: ") + sync.syncStatus;
    if (status_->text() != status)
        status_->setText(status);
    // Without a current song the line disappears. Its last text stays in the hidden label, since a
    // bare "Aktuell: " is never written.
    detail_->setVisible(!sync.syncDetail.isEmpty());
    const QString detail = QStringLiteral("Aktuell: ") + sync.syncDetail;
    if (!sync.syncDetail.isEmpty() && detail_->text() != detail)
        detail_->setText(detail);
    if (stop_) {
        stop_->setVisible(sync.syncRunning || sync.syncStarting);
        // Converted before the comparison, because the button holds the converted text; comparing
        // the raw one could report a difference on each refresh.
        const QString text = literalButtonText(sync.syncStopRequested ? QStringLiteral("Sync wird gestoppt …")
                                                                      : QStringLiteral("Sync stoppen"));
        if (stop_->text() != text)
            stop_->setText(text);
        // After a stop request the button stays visible but disabled until the run ends, so the
        // request is not sent twice.
        stop_->setEnabled((sync.syncRunning || sync.syncStarting) && !sync.syncStopRequested);
    }
}

SyncActivityPage::SyncActivityPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent)
{
    setObjectName(QStringLiteral("syncActivityPage"));
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    progress_ = new SyncProgressCard(page, SyncProgressCard::Form::activityPage, content());
    column->addWidget(progress_);
    column->addWidget(syncLogCard(page, content()));
    column->addStretch();
}

// Only the progress card is passed on; the log card is not kept and gets nothing from here.
void SyncActivityPage::refresh() { progress_->refresh(); }

QWidget* activityContent(PageContext& page, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("activityContent"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    auto* progress = new SyncProgressCard(page, SyncProgressCard::Form::settings, box);
    column->addWidget(progress);
    column->addWidget(page.logCard(box));
    // The card is the receiver, so the connection ends with it and the section can be destroyed
    // while the page context lives on.
    QObject::connect(&page, &PageContext::changed, progress, &SyncProgressCard::refresh);
    return box;
}

} // namespace app

#include "moc_sync_activity_page.cpp"
