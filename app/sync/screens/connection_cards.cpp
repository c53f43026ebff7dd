/*
 * Builds the card for finding, connecting and leaving a phone, and a smaller card that leads to
 * the devices page while none is connected. In the connection card, clicks and typed text go into
 * SyncState or start its coroutines, and the page's changed signal brings the result back through
 * refresh. The widgets thus mirror the state and decide nothing themselves.
 */
#include "sync/screens/connection_cards.h"

#include "context/page_context.h"
#include "core/task.h"
#include "sync/screens/sync_sidebar.h"
#include "sync/screens/sync_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/flow_box.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// Plain text is set explicitly because QLabel otherwise guesses the format and could read a text
// as markup.
QLabel* fieldLabel(const QString& text, TextRole role, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(themeFont(role));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
    label->setPalette(p);
    return label;
}

// The body of the connection card. The constructor builds every widget once and refresh later
// changes only values, visibility and enabled state, so focus and half-typed input survive an
// update.
class ConnectionCardBody : public QWidget {
public:
    ConnectionCardBody(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);

        indicator_ = connectionIndicator(this);
        layout->addWidget(indicator_, 0, Qt::AlignLeft);

        disconnect_ = outlinedButton(QStringLiteral("link_off"), QStringLiteral("Verbindung trennen"), this);
        disconnect_->setObjectName(QStringLiteral("disconnectPhoneButton"));
        // Disconnecting, searching and connecting are coroutines; detach lets them run on after
        // the click handler has returned.
        QObject::connect(disconnect_, &QPushButton::clicked, this, [this] { detach(page_.sync().disconnectPhone()); });
        layout->addWidget(disconnect_, 0, Qt::AlignRight);

        layout->addSpacing(14);
        auto* metrics = new QHBoxLayout;
        metrics->setSpacing(8);
        // The tiles start with empty values, which the refresh at the end of the constructor fills
        // in.
        device_ = app::metric(QStringLiteral("devices"), QStringLiteral("Geraet"), QString(), this);
        device_->setObjectName(QStringLiteral("deviceMetric"));
        tracks_ = app::metric(QStringLiteral("library_music"), QStringLiteral("Handy-Songs"), QString(), this);
        tracks_->setObjectName(QStringLiteral("phoneTracksMetric"));
        playlists_ = app::metric(QStringLiteral("queue_music"), QStringLiteral("Playlists"), QString(), this);
        playlists_->setObjectName(QStringLiteral("phonePlaylistsMetric"));
        // The phone's name takes the room the two counts do not need.
        metrics->addWidget(device_, 2);
        metrics->addWidget(tracks_, 1);
        metrics->addWidget(playlists_, 1);
        layout->addLayout(metrics);

        layout->addSpacing(12);
        auto* buttons = new FlowBox(this);
        discover_ = filledButton(QStringLiteral("wifi_find"), QStringLiteral("Handy suchen"), buttons);
        discover_->setObjectName(QStringLiteral("discoverButton"));
        QObject::connect(discover_, &QPushButton::clicked, this, [this] { detach(page_.sync().discover()); });
        // Created without a caption, because refresh picks it by whether the manual entry is open.
        manual_ = outlinedButton(QStringLiteral("tune"), QString(), buttons);
        manual_->setObjectName(QStringLiteral("manualConnectionButton"));
        QObject::connect(manual_, &QPushButton::clicked, this, [this] {
            // The flag is flipped before the save is started, so the save can already see the new
            // value.
            page_.setState([this] { page_.sync().showManualConnection = !page_.sync().showManualConnection; });
            page_.saveDesktopLibraryInBackground();
        });
        buttons->add(discover_);
        buttons->add(manual_);
        layout->addWidget(buttons);

        // One widget holds the address, PIN and connect button, so that a single setVisible shows
        // or hides the whole manual entry.
        manualRow_ = new QWidget(this);
        auto* manualColumn = new QVBoxLayout(manualRow_);
        manualColumn->setContentsMargins(0, 16, 0, 0);
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        auto* addressColumn = new QVBoxLayout;
        addressColumn->setSpacing(4);
        addressColumn->addWidget(fieldLabel(QStringLiteral("Handy-Adresse"), TextRole::BodySmall, manualRow_));
        address_ = new QLineEdit(manualRow_);
        address_->setObjectName(QStringLiteral("phoneAddressField"));
        address_->setPlaceholderText(QStringLiteral("http://192.168.x.x:48242"));
        // textEdited is emitted for the user's typing but not for setText, so refresh can fill the
        // field without writing back into the state. The text is stored without setState, which
        // spares a page update on every key.
        QObject::connect(address_, &QLineEdit::textEdited, this,
                         [this](const QString& text) { page_.sync().syncAddressController = text; });
        addressColumn->addWidget(address_);
        addressColumn->addStretch(1);
        auto* pinColumn = new QVBoxLayout;
        pinColumn->setSpacing(4);
        pinColumn->addWidget(fieldLabel(QStringLiteral("PIN (beim ersten Mal)"), TextRole::BodySmall, manualRow_));
        pin_ = new QLineEdit(manualRow_);
        pin_->setObjectName(QStringLiteral("phonePinField"));
        pin_->setEchoMode(QLineEdit::Password);
        pin_->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 8226; }"));
        QObject::connect(pin_, &QLineEdit::textEdited, this,
                         [this](const QString& text) { page_.sync().pinController = text; });
        pinColumn->addWidget(pin_);
        pinColumn->addWidget(fieldLabel(QStringLiteral("Bei freigegebenem PC leer lassen"), TextRole::BodySmall,
                                        manualRow_));
        connect_ = filledButton(QStringLiteral("link"), QStringLiteral("Verbinden"), manualRow_);
        connect_->setObjectName(QStringLiteral("connectButton"));
        QObject::connect(connect_, &QPushButton::clicked, this, [this] { detach(page_.sync().connect()); });
        row->addLayout(addressColumn, 3);
        row->addLayout(pinColumn, 1);
        row->addWidget(connect_, 0, Qt::AlignVCenter);
        manualColumn->addLayout(row);
        layout->addWidget(manualRow_);

        // Connected last because refresh uses all the widget pointers, which have no value until
        // the lines above have run. With this as context, the connection ends together with the
        // widget.
        QObject::connect(&page_, &PageContext::changed, this, [this] { refresh(); });
        // Shows the current state at once, as the signal reports only later changes.
        refresh();
    }

    // Copies the whole state into the widgets and may be called at any time after construction. It
    // writes nothing back to the state.
    void refresh()
    {
        const SyncState& sync = page_.sync();
        indicator_->refresh(page_);
        // Also while a connect, a prepare or the phone's library is waited for: the user can
        // always leave a phone that does not answer.
        const bool connecting = sync.phoneBusy && sync.phoneWait == SyncState::PhoneWait::connect;
        // With no phone connected, the button shows only while a connect is waited for; a phone
        // busy for another reason leaves it hidden. Whether it can be pressed is a separate
        // question, answered by mayDisconnect.
        disconnect_->setVisible(sync.phoneConnected || connecting);
        disconnect_->setEnabled(sync.mayDisconnect());
        device_->setValue(sync.phoneAppName);
        tracks_->setValue(QString::number(sync.phoneTrackCount));
        playlists_->setValue(QString::number(sync.phonePlaylistCount));
        // Searching and connecting need both an idle phone and no running sync. Opening the manual
        // entry and typing in it are blocked only by a running sync, so they stay possible during
        // a search.
        discover_->setEnabled(!sync.phoneBusy && !sync.syncRunning);
        const QString manualText = sync.showManualConnection ? QStringLiteral("Manuelle Eingabe schließen")
                                                             : QStringLiteral("Manuell verbinden");
        if (manual_->text() != manualText)
            manual_->setText(manualText);
        manual_->setEnabled(!sync.syncRunning);
        manualRow_->setVisible(sync.showManualConnection);
        // Written only when the text differs, because setText moves the cursor to the end. After a
        // key press the state already holds the same text, so someone typing in the middle of the
        // address keeps their place.
        if (address_->text() != sync.syncAddressController)
            address_->setText(sync.syncAddressController);
        if (pin_->text() != sync.pinController)
            pin_->setText(sync.pinController);
        address_->setEnabled(!sync.syncRunning);
        pin_->setEnabled(!sync.syncRunning);
        connect_->setEnabled(!sync.phoneBusy && !sync.syncRunning);
    }

private:
    // Held by reference, so the page has to outlive this widget.
    PageContext& page_;
    // The widgets are created in the constructor under Qt parents, which delete them; these
    // pointers own nothing.
    ConnectionIndicator* indicator_;
    QPushButton* disconnect_;
    MetricTile* device_;
    MetricTile* tracks_;
    MetricTile* playlists_;
    QPushButton* discover_;
    QPushButton* manual_;
    QWidget* manualRow_;
    QLineEdit* address_;
    QLineEdit* pin_;
    QPushButton* connect_;
};

} // namespace

QWidget* connectionCard(PageContext& page, QWidget* parent)
{
    // Created without a parent and handed to the Card as its content.
    auto* body = new ConnectionCardBody(page, nullptr);
    return new Card(QStringLiteral("phone_android"), QStringLiteral("Handy verbinden"),
                    QStringLiteral("Suche dein Handy im WLAN. Beim ersten Mal sind Adresse und PIN nötig; nach der "
                                   "Freigabe genügt die Adresse."),
                    body, parent);
}

// Holds fixed text and one button, so it needs no refresh. It does not check the connection
// itself; showing it at the right time is up to the caller.
QWidget* notConnectedCard(PageContext& page, QWidget* parent)
{
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = filledButton(QStringLiteral("link"), QStringLiteral("Gerät verbinden"), body);
    button->setObjectName(QStringLiteral("connectDeviceButton"));
    // The button only switches to the devices page and starts no connection. The lambda keeps a
    // reference to the page, which must still exist when the button is clicked.
    QObject::connect(button, &QPushButton::clicked, body,
                     [&page] { page.showPage(PageId::Devices); });
    layout->addWidget(button, 0, Qt::AlignLeft);
    return new Card(QStringLiteral("smartphone"), QStringLiteral("Handy noch nicht verbunden"),
                    QStringLiteral("Der Sync benötigt eine aktive WLAN-Verbindung zur Android-App. Deine Quellen "
                                   "bleiben dabei unverändert erhalten."),
                    body, parent);
}

} // namespace app
