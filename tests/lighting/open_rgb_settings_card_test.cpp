/*
 * Drives the OpenRGB settings card as a user would: it clicks the card's own widgets and then
 * compares what the card shows with the lighting state behind it. Widgets are found by object
 * name, and the helpers run the card's refreshers before they read. A test starts a server with
 * serve(), begins a search through the button or the switch, and waits for the lighting state or a
 * saved document to show that the asynchronous work is over. The packets the server recorded then
 * prove what was sent, counted from a position noted beforehand.
 */
#include "lighting/open_rgb_settings_card.h"

#include "lighting_fixture.h"
#include "support/ui_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTcpServer>

namespace {

using testing_support::FakeRgbController;
using testing_support::runTask;
using testing_support::startTask;
using testing_support::waitUntil;

// Only the beginning of the status: the reason follows it, so a test matches this with startsWith
// and then checks that the whole text is longer.
const QString kEnded = QStringLiteral("RGB-Steuerung wurde beendet: ");

class OpenRgbSettingsCardTest : public LightingFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because the card is built on page_. The card registers its
        // refreshers while it is built, and the first refresh brings the widgets in line with the
        // state before a test looks at them.
        LightingFixture::SetUp();
        card_.reset(app::openRgbSettingsCard(*page_, refreshers_));
        refresh();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the card was built on page_, so it is deleted before the base
        // fixture takes down its own part.
        card_.reset();
        LightingFixture::TearDown();
    }

    void refresh()
    {
        for (const auto& refresher : refreshers_)
            refresher();
    }
    template<typename T>
    T* child(const QString& name) const
    {
        // findChild searches all levels below the card and also wants the type to match, so a
        // widget with the right name but another class counts as missing.
        T* found = card_->findChild<T*>(name);
        EXPECT_TRUE(found) << name.toStdString();
        return found;
    }
    // The status line as the card shows it now.
    QString status()
    {
        refresh();
        return child<QLabel>(QStringLiteral("openRgbStatus"))->text();
    }
    QCheckBox* enabledSwitch() const { return child<QCheckBox>(QStringLiteral("openRgbEnabled")); }
    QPushButton* searchButton() const { return child<QPushButton>(QStringLiteral("openRgbSearch")); }
    QPushButton* disconnectButton() const { return child<QPushButton>(QStringLiteral("openRgbDisconnect")); }
    QWidget* deviceList() const { return child<QWidget>(QStringLiteral("openRgbDevices")); }
    // The shown rows: name and subtitle of each, and whether it is ticked.
    QStringList rows() const
    {
        // Rows are recognised by their name prefix, as the index follows it: openRgbDeviceRow0,
        // openRgbDeviceRow1. A ticked device reads as "Keyboard | 3 LEDs · Acme [x]".
        QStringList shown;
        for (QWidget* row : card_->findChildren<QWidget*>()) {
            if (!row->objectName().startsWith(QStringLiteral("openRgbDeviceRow")))
                continue;
            shown.append(row->findChild<QLabel*>(QStringLiteral("openRgbDeviceName"))->text() + QStringLiteral(" | ")
                         + row->findChild<QLabel*>(QStringLiteral("openRgbDeviceSubtitle"))->text()
                         + (row->findChild<QCheckBox*>()->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]")));
        }
        return shown;
    }
    QCheckBox* rowBox(int index) const
    {
        QWidget* row = card_->findChild<QWidget*>(QStringLiteral("openRgbDeviceRow") + QString::number(index));
        return row ? row->findChild<QCheckBox*>() : nullptr;
    }
    // Clicks the search button and waits for the search to end.
    void search()
    {
        // The click itself sets openRgbConnecting, so the wait does not end before the search has
        // begun. ASSERT_TRUE returns from the enclosing function, which is why this helper is
        // void.
        searchButton()->click();
        ASSERT_TRUE(waitUntil([&] { return !lighting().openRgbConnecting; }, 20000));
        refresh();
    }
    // Flips the switch as the user does and waits until the switching has finished.
    void flipSwitch(bool on)
    {
        // A change of the document that only the switch's save writes: an unchanged
        // document is not written again.
        page_->settingsSection = (page_->settingsSection + 1) % 8;
        // Taken before the click, because the save may come at any time after it. The section
        // wraps from 7 to 0, so the document differs from the last one whichever section was set.
        const int writes = page_->desktopLibraryStore.writeCount();
        enabledSwitch()->click();
        EXPECT_EQ(enabledSwitch()->isChecked(), on);
        // The switching ends with its save.
        ASSERT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.writeCount() > writes; }, 20000));
        refresh();
    }
    QList<QByteArray> restorePayloadsFrom(qsizetype from) const
    {
        // Keeps the order of arrival and takes only LED updates. With the position noted just
        // before switching off, the list holds one payload for each restored controller.
        QList<QByteArray> payloads;
        for (const auto& packet : packets(kUpdateLeds, from))
            payloads.append(packet.payload);
        return payloads;
    }

    app::SettingsRefreshers refreshers_;
    std::unique_ptr<QWidget> card_;
};

TEST_F(OpenRgbSettingsCardTest, StartsDisconnectedWithItsTextsAndChoices)
{
    EXPECT_EQ(status(), QStringLiteral("OpenRGB noch nicht verbunden."));
    EXPECT_EQ(child<QLabel>(QStringLiteral("openRgbSearchText"))->text(), QStringLiteral("OpenRGB-Geräte suchen"));
    EXPECT_TRUE(searchButton()->isEnabled());
    EXPECT_TRUE(disconnectButton()->isHidden());
    EXPECT_FALSE(enabledSwitch()->isChecked());
    EXPECT_EQ(enabledSwitch()->text(), QStringLiteral("Musikreaktive Beleuchtung aktivieren"));
    EXPECT_TRUE(deviceList()->isHidden());

    QComboBox* effect = child<QComboBox>(QStringLiteral("openRgbEffect"));
    QStringList labels;
    QStringList ids;
    for (int i = 0; i < effect->count(); ++i) {
        labels.append(effect->itemText(i));
        ids.append(effect->itemData(i).toString());
    }
    EXPECT_EQ(labels, (QStringList{"Bass Pulse", "Spectrum Flow", "Beat Flash", "BPM Cycle", "Album Colors", "Neon Wave",
                                   "Equalizer Bars", "Aurora Bass", "Feuersturm", "Ozeanwelle", "Laser Beat"}));
    EXPECT_EQ(ids, (QStringList{"bass", "spectrum", "beat", "bpm", "album", "neon", "equalizer", "aurora", "ember",
                                "ocean", "laser"}));
    EXPECT_EQ(effect->currentText(), QStringLiteral("Bass Pulse"));
    // activated is the signal Qt sends for a choice by the user; emitting it directly does not
    // move the current index. Index 8 counts from 0, which makes it the ninth id, ember.
    effect->activated(8);
    EXPECT_EQ(lighting().openRgbEffect, QStringLiteral("ember"));

    QStringList texts;
    for (QLabel* label : card_->findChildren<QLabel*>())
        texts.append(label->text());
    // These texts are looked up among all labels of the card, so their order and object names do
    // not matter. fromUtf8 is needed for the umlauts and the German quotation marks.
    for (const char* text : {"RGB-Musiksteuerung", "Farbeffekt", "Helligkeit: 80 %",
                             "Voraussetzung: OpenRGB muss laufen und unter „SDK Server“ den lokalen Server aktiv haben.",
                             "Wirkt nur während der Wiedergabe. Beim Deaktivieren werden die zuvor gelesenen Farben "
                             "wiederhergestellt.",
                             "Steuert über OpenRGB Tastatur, Maus, Mainboard und weitere unterstützte Hardware passend "
                             "zur laufenden Musik."})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
}

TEST_F(OpenRgbSettingsCardTest, BrightnessSliderRunsFromTenToHundredPercentInFives)
{
    QSlider* slider = child<QSlider>(QStringLiteral("openRgbBrightness"));
    QLabel* text = child<QLabel>(QStringLiteral("openRgbBrightnessText"));
    EXPECT_EQ(text->text(), QStringLiteral("Helligkeit: 80 %"));
    QStringList seen;
    // One step is 5 percent: 10 to 100 percent means steps 2 to 20, or 19 positions. The stored
    // brightness is a fraction, so step 16 gives 0.8 and the text shows 80 %.
    for (int step = slider->minimum(); step <= slider->maximum(); step += slider->singleStep()) {
        slider->setValue(step);
        refresh();
        seen.append(text->text());
        EXPECT_NEAR(lighting().openRgbBrightness, step * 0.05, 1e-9);
    }
    QStringList expected;
    for (int percent = 10; percent <= 100; percent += 5)
        expected.append(QStringLiteral("Helligkeit: %1 %").arg(percent));
    EXPECT_EQ(seen, expected);
}

TEST_F(OpenRgbSettingsCardTest, SearchListsTheControllersAndKeepsTheSelectionOnASecondSearch)
{
    serve();
    search();
    EXPECT_EQ(status(), QStringLiteral("2 RGB-Gerät(e) verbunden."));
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Keyboard | 3 LEDs · Acme [x]"),
                                   QStringLiteral("Mainboard | 2 LEDs · OpenRGB-Gerät [x]")}));
    EXPECT_FALSE(deviceList()->isHidden());
    EXPECT_FALSE(disconnectButton()->isHidden());
    EXPECT_EQ(lighting().openRgbSelectedDevices, (QSet<int>{0, 1}));

    // Both devices are selected after the first search, so this click takes index 0 out of the set
    // {0, 1}.
    rowBox(0)->click();
    EXPECT_EQ(lighting().openRgbSelectedDevices, (QSet<int>{1}));

    // The server now lists one controller: index 1 is gone, and stays selected.
    FakeRgbController solo;
    // A name with markup, no vendor and no LEDs: the row must show the name as it stands, put
    // "OpenRGB-Gerät" in place of the vendor and still appear.
    solo.name = "Solo <b>";
    solo.vendor = "";
    solo.ledCount = 0;
    serve({solo});
    search();
    EXPECT_EQ(status(), QStringLiteral("1 RGB-Gerät(e) verbunden."));
    EXPECT_EQ(lighting().openRgbSelectedDevices, (QSet<int>{1}));
    // The selection goes by index, not by name. The only row now has index 0, which was taken out
    // before, so it appears without a tick.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("Solo <b> | 0 LEDs · OpenRGB-Gerät [ ]")}));
    EXPECT_EQ(card_->findChild<QLabel*>(QStringLiteral("openRgbDeviceName"))->textFormat(), Qt::PlainText);
}

TEST_F(OpenRgbSettingsCardTest, StatusOfEachSearchOutcome)
{
    // Nobody listens on a port just freed.
    const quint16 freed = testing_support::freeLoopbackPort();
    ASSERT_NE(freed, 0);
    pointAt(freed);
    search();
    EXPECT_TRUE(status().startsWith(QStringLiteral("OpenRGB nicht erreichbar: "))) << status().toStdString();
    EXPECT_GT(status().size(), QStringLiteral("OpenRGB nicht erreichbar: ").size());
    EXPECT_TRUE(deviceList()->isHidden());
    // Switching on tries a search first; its failure keeps saying why.
    const QString failed = status();
    enabledSwitch()->click();
    // The status already equals failed before the click takes effect, so the wait also needs
    // openRgbConnecting to be false.
    ASSERT_TRUE(waitUntil([&] { return !lighting().openRgbConnecting && status() == failed; }, 20000));
    refresh();
    EXPECT_FALSE(enabledSwitch()->isChecked());

    serve({});
    search();
    EXPECT_EQ(status(), QStringLiteral("OpenRGB ist erreichbar, meldet aber keine steuerbaren Geräte."));
    // The server is reachable but has no devices, so the switch goes back to off and the status
    // asks for a device instead of repeating the result of the search.
    enabledSwitch()->click();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("Bitte zuerst mindestens ein OpenRGB-Gerät erkennen lassen."); }, 20000));
    EXPECT_FALSE(enabledSwitch()->isChecked());
    EXPECT_FALSE(lighting().openRgbEnabled);

    // While a search waits for the server, the button and the switch are disabled.
    serve(twoControllers());
    // Held before the click, so the search stays in its waiting phase for as long as the checks
    // need.
    server_->holdReplies();
    searchButton()->click();
    refresh();
    EXPECT_EQ(status(), QStringLiteral("Suche OpenRGB-SDK ..."));
    EXPECT_FALSE(searchButton()->isEnabled());
    EXPECT_FALSE(enabledSwitch()->isEnabled());
    searchButton()->click(); // a second search does not start
    server_->releaseReplies();
    ASSERT_TRUE(waitUntil([&] { return !lighting().openRgbConnecting; }, 20000));
    refresh();
    // The count belongs to this server alone and leaves out the earlier searches. One connection
    // shows that the second click had no effect.
    EXPECT_EQ(server_->connections(), 1);
    EXPECT_TRUE(searchButton()->isEnabled());
    EXPECT_TRUE(enabledSwitch()->isEnabled());
}

TEST_F(OpenRgbSettingsCardTest, SwitchingOnWhileDisconnectedSearchesThenSwitchingOffRestoresAndSaves)
{
    serve();
    playSession();
    flipSwitch(true);
    EXPECT_TRUE(lighting().openRgbEnabled);
    EXPECT_EQ(status(), QStringLiteral("2 RGB-Gerät(e) verbunden."));
    EXPECT_TRUE(lighting().openRgbTimer.isActive());
    // The timer is stopped and the last frame allowed to end before the packet position is taken.
    // Otherwise LED updates for the music would be counted among the restored colours.
    lighting().openRgbTimer.stop();
    ASSERT_TRUE(frameIdle());

    const qsizetype before = server_->received().size();
    flipSwitch(false);
    EXPECT_FALSE(lighting().openRgbEnabled);
    EXPECT_FALSE(lighting().openRgbTimer.isActive());
    ASSERT_TRUE(waitUntil([&] { return restorePayloadsFrom(before).size() == 2; }));
    // Exactly two LED updates and no other packet, one for each controller. Switching off keeps
    // the connection open, unlike the disconnect button.
    EXPECT_EQ(idsFrom(before), (QList<quint32>{kUpdateLeds, kUpdateLeds}));
    EXPECT_TRUE(lighting().openRgbClient.hasConnection());
}

TEST_F(OpenRgbSettingsCardTest, DisconnectRestoresClosesAndKeepsTheList)
{
    serve();
    playSession();
    search();
    runTask(lighting().toggleOpenRgb(true), 20000);
    lighting().openRgbTimer.stop();
    ASSERT_TRUE(frameIdle());
    refresh();
    const qsizetype before = server_->received().size();

    disconnectButton()->click();
    ASSERT_TRUE(waitUntil([&] { return status() == QStringLiteral("OpenRGB-Verbindung getrennt."); }, 20000));
    refresh();
    // Asked once more after a further refresh: the text has to stay and must not give way to the
    // device count, although the list is still shown.
    EXPECT_EQ(status(), QStringLiteral("OpenRGB-Verbindung getrennt."));
    EXPECT_FALSE(lighting().openRgbClient.hasConnection());
    EXPECT_FALSE(enabledSwitch()->isChecked());
    EXPECT_TRUE(disconnectButton()->isHidden());
    EXPECT_EQ(rows().size(), 2);
    EXPECT_FALSE(deviceList()->isHidden());
    // The server notices the close in its own time, so its count of open connections is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return server_->connectionsOpen() == 0; }));
    EXPECT_EQ(restorePayloadsFrom(before).size(), 2);
    // The timer is left to tick without effect; switching on again connects anew.
    tick();
    EXPECT_FALSE(lighting().openRgbFrameBusy);
    runTask(lighting().toggleOpenRgb(true), 20000);
    EXPECT_TRUE(lighting().openRgbEnabled);
    // The first connection came from search(), the second from switching on after the disconnect.
    EXPECT_EQ(server_->connections(), 2);
}

TEST_F(OpenRgbSettingsCardTest, AFailedRestoreStillClosesAndSaysSo)
{
    // Both ways to end the control are run: false is the switch, true is the disconnect. They
    // share the closing and the status text, but a save is required only after switching off.
    for (const bool disconnect : {false, true}) {
        serve();
        playSession();
        runTask(lighting().toggleOpenRgb(true), 20000);
        lighting().openRgbTimer.stop();
        ASSERT_TRUE(frameIdle());
        server_->closeConnections();
        // The client has to notice the loss first. While its socket still counts as connected, the
        // restore could be written without an error.
        ASSERT_TRUE(waitUntil(
            [&] { return lighting().openRgbClient.socketState() != QAbstractSocket::ConnectedState; }));
        // A change of the document that only the switch's save writes: an unchanged
        // document is not written again.
        page_->settingsSection = (page_->settingsSection + 1) % 8;
        const int writes = page_->desktopLibraryStore.writeCount();
        if (disconnect)
            runTask(lighting().disconnectOpenRgb(), 20000);
        else
            runTask(lighting().toggleOpenRgb(false), 20000);
        refresh();
        EXPECT_FALSE(lighting().openRgbEnabled) << disconnect;
        EXPECT_FALSE(lighting().openRgbClient.hasConnection()) << disconnect;
        EXPECT_TRUE(status().startsWith(kEnded)) << status().toStdString();
        EXPECT_GT(status().size(), kEnded.size());
        EXPECT_TRUE(disconnectButton()->isHidden());
        // Switching off still saves; the list stays for the next search.
        if (!disconnect)
            EXPECT_TRUE(waitUntil([&] { return page_->desktopLibraryStore.writeCount() > writes; }));
        EXPECT_EQ(lighting().openRgbDevices.size(), 2);
    }
}

} // namespace
