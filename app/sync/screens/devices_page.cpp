/*
 * Stacks the cards for finding, connecting and managing a phone in one column. The constructor
 * builds them in display order and ends with refresh(), which updates the saved profiles and the
 * device profile and shows the connection card only while no phone is connected. The remaining
 * cards are not touched again by the page.
 */
#include "sync/screens/devices_page.h"

#include "context/page_context.h"
#include "sync/screens/connection_cards.h"
#include "sync/screens/device_profile_card.h"
#include "sync/screens/phone_remote_card.h"
#include "sync/screens/profile_sources_card.h"
#include "sync/screens/saved_profiles_card.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Fixed instructions that depend on no state, which is why it takes no page context and the page
// keeps no pointer to it.
QWidget* connectionHelpCard(QWidget* parent)
{
    auto* body = new QWidget;
    auto* lines = new QVBoxLayout(body);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    for (const QString& text : {u"1. Öffne in Zorviks Pocket Studio „Import & Ordner-Scan“."_s,
                                u"2. Starte dort „PC-Sync über WLAN“ und übernimm Adresse sowie PIN."_s,
                                u"3. Suche das Handy automatisch oder verbinde es hier manuell."_s}) {
        auto* line = new QLabel(text, body);
        line->setTextFormat(Qt::PlainText);
        line->setFont(themeFont(TextRole::BodyMedium));
        lines->addWidget(line);
    }
    auto* card = new Card(u"info"_s, u"So funktioniert die Verbindung"_s,
                          u"Die Verbindung gilt nur für den aktuell laufenden PC-Sync auf deinem Handy."_s, body,
                          parent);
    card->setObjectName(u"connectionHelpCard"_s);
    return card;
}

} // namespace

// The three cards that refresh() uses are kept as members and must exist before it is called at
// the end.
DevicesPage::DevicesPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(u"devicesPage"_s);
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    // A hidden card takes no room, so the gap stays 18 between the shown ones.
    column->setSpacing(18);
    saved_ = new SavedProfilesCard(page_, content());
    column->addWidget(saved_);
    connection_ = connectionCard(page_, content());
    connection_->setObjectName(u"connectionCard"_s);
    column->addWidget(connection_);
    profile_ = new DeviceProfileCard(page_, content());
    column->addWidget(profile_);
    // Held only in a local variable, like the remote card below, because refresh() does nothing
    // with either of them.
    QWidget* sources = profileSourcesCard(page_, content());
    column->addWidget(sources);
    column->addWidget(connectionHelpCard(content()));
    QWidget* remote = phoneRemoteCard(page_, content());
    column->addWidget(remote);
    // Takes up the spare height, so the cards stay together at the top of a tall window.
    column->addStretch(1);
    refresh();
}

// Hiding the connection card rather than removing it lets it come back in the same place when the
// phone disconnects. The profile card decides by itself what to show without a profile, so it is
// refreshed in both cases.
void DevicesPage::refresh()
{
    saved_->refresh();
    connection_->setVisible(!page_.sync().phoneConnected);
    profile_->refresh();
}

} // namespace app

#include "moc_devices_page.cpp"
