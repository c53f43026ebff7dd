/*
 * Drives the radio part of a complete page state, with its page on screen where needed, against
 * scripted directory mirrors and local web and audio servers. The fixture starts the page state
 * and waits for the search that comes with it, so a test begins with the stations a and b and one
 * request counted on mirror 0. Tests act on the network state directly or by mouse and key events
 * on the page. A change reaches the widgets through the changed signal, so the event loop is run
 * between a change and a look at the page. Favourites are also checked in the saved library
 * document.
 */
#include "network/network_state.h"
#include "network/radio/custom_radio_dialog.h"
#include "network/radio/radio_logo.h"
#include "network/radio/radio_page.h"

#include "core/method_channel.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "playback/screens/mini_player_footer.h"
#include "playback/screens/player_controls.h"
#include "shell/sync_page_state.h"
#include "ui/chip_button.h"
#include "ui/spinner.h"

#include "radio_directory_fixture.h"
#include "support/audio_fixtures.h"
#include "support/fake_taskbar_host.h"
#include "support/local_audio_server.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using app::NetworkState;
using app::RadioBrowserStation;
using app::RadioPage;
using app::RadioRowButton;
using app::SyncPageState;
using radio_testing::directoryStation;
using radio_testing::FakeMirrors;
using radio_testing::listAnswer;
using testing_support::runTask;
using testing_support::waitUntil;
using Answer = testing_support::FakeWebService::Answer;

namespace {

// The upper limit of a wait, not its usual length: waitUntil returns as soon as its condition
// holds.
constexpr int kTimeoutMs = 20000;

// A file that cannot be opened gives empty bytes. In savedFavoriteIds() these parse to an empty
// document and so to no ids, not to an error.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Built through fromJson, so a test's own station is read in the same way as one from the
// directory.
RadioBrowserStation station(const QString& id, const QString& name, const QString& url)
{
    return RadioBrowserStation::fromJson(directoryStation(id, name, url));
}

class RadioPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The answer has to be in place before startPageState, because starting the state already
        // sends the first search.
        mirrors_.answer(0, listAnswer({directoryStation(QStringLiteral("a"), QStringLiteral("Antenne")),
                                       directoryStation(QStringLiteral("b"), QStringLiteral("Bayern 3"))}));
        page_ = std::make_unique<SyncPageState>(&registry_);
        QObject::connect(page_.get(), &SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
        ASSERT_TRUE(testing_support::startPageState(*page_, kTimeoutMs));
        // The start-up search.
        ASSERT_TRUE(waitUntil([&] { return mirrors_.requests(0) == 1 && !net().radioLoading; }, kTimeoutMs));
    }
    void TearDown() override
    {
        // The widget goes before the state it was made from. The state is then disposed of to the
        // end while the mirrors, the registry and the support folder still exist.
        radioPage_.reset();
        if (page_)
            runTask(page_->dispose(), kTimeoutMs);
        page_.reset();
    }

    NetworkState& net() { return page_->network(); }

    // The page on screen, refreshed as the frame does on every change.
    RadioPage& showPage()
    {
        // The fixture takes over the widget it is handed, and a second call deletes the page of
        // the first, so references from an earlier call must not be used any more.
        radioPage_.reset(static_cast<RadioPage*>(net().radioBrowserPage()));
        radioPage_->resize(1000, 900);
        // The page has to be shown with a real size: isVisible() is false for the children of a
        // hidden window, and clickRow() needs rows that are laid out.
        radioPage_->show();
        // With the page as receiver, the connection ends by itself when the page is deleted.
        QObject::connect(page_.get(), &SyncPageState::changed, radioPage_.get(), &RadioPage::refresh);
        return *radioPage_;
    }

    // Searches with whatever the state's fields hold and returns once the search is over. The
    // events are processed afterwards so that a page on screen has caught up.
    void search()
    {
        runTask(net().loadRadioStations(), kTimeoutMs);
        QCoreApplication::processEvents();
    }

    // The ids of the favourites in the saved document, once every save has ended.
    QStringList savedFavoriteIds()
    {
        // Saving runs in the background, so reading the file at once could still give the document
        // from before the change.
        EXPECT_TRUE(waitUntil([&] { return testing_support::librarySaveIdle(*page_); }, kTimeoutMs));
        QStringList ids;
        const QJsonObject document = QJsonDocument::fromJson(fileBytes(app::desktopLibraryFile())).object();
        for (const QJsonValue& entry : document.value(QStringLiteral("radioFavorites")).toArray())
            ids.append(entry.toObject().value(QStringLiteral("stationuuid")).toString());
        return ids;
    }

    // The row's buttons are found by geometry, not as child widgets: the button's rectangle is
    // worked out from the row's cell in viewport coordinates, and the click goes to its centre.
    // The row must be visible on a shown page.
    void clickRow(RadioPage& page, int row, RadioRowButton button)
    {
        app::RadioStationView* view = page.list();
        const QRect cell = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, app::RadioRowGeometry::buttonRect(cell, button).center());
    }

    // The order of these members matters. They are built from top to bottom and destroyed in
    // reverse, so the folder, the mirrors, the registry and the taskbar host exist before the page
    // state and outlive it.
    testing_support::FreshAppSupportFolder folder_;
    FakeMirrors mirrors_;
    app::ChannelRegistry registry_;
    testing_support::FakeTaskbarHost host_{registry_};
    std::unique_ptr<SyncPageState> page_;
    std::unique_ptr<RadioPage> radioPage_;
    QStringList snacks_;
};

} // namespace

TEST_F(RadioPageTest, StartUpSearchesGermanyAndLaterSearchesTakeTheFields)
{
    // The first request is the one from the start-up, made before the test touched a field.
    EXPECT_EQ(mirrors_[0].requests().first().query.first(), (std::pair<QString, QString>{"countrycode", "DE"}));
    ASSERT_EQ(net().radioStations.size(), 2);

    mirrors_.answer(0, listAnswer({directoryStation(QStringLiteral("r"), QStringLiteral("Rock FM"))}));
    // The fields are cleaned up for the request: "at " becomes AT, the name loses its outer
    // spaces, and a tag of spaces counts as empty. That leaves five fixed parameters and the name,
    // 6 in all.
    net().radioCountryController = QStringLiteral("at ");
    net().radioNameController = QStringLiteral(" Rock FM ");
    net().radioTagController = QStringLiteral("  ");
    search();
    const auto& query = mirrors_[0].requests().last().query;
    ASSERT_EQ(query.size(), 6);
    EXPECT_EQ(query[0], (std::pair<QString, QString>{"countrycode", "AT"}));
    EXPECT_EQ(query[5], (std::pair<QString, QString>{"name", "Rock FM"}));
    // Only the request gets the cleaned value; the field keeps what was typed.
    EXPECT_EQ(net().radioCountryController, QStringLiteral("at "));
    ASSERT_EQ(net().radioStations.size(), 1);
    EXPECT_EQ(net().radioStations[0].name, QStringLiteral("Rock FM"));
    EXPECT_TRUE(net().radioMessage.isEmpty());
}

TEST_F(RadioPageTest, ACountryOfOtherThanTwoLettersSendsNoRequest)
{
    // One, no and three letters: the length is checked before anything is sent.
    for (const QString& country : {QStringLiteral("D"), QStringLiteral(""), QStringLiteral("DEU")}) {
        net().radioCountryController = country;
        search();
        EXPECT_EQ(net().radioMessage, QStringLiteral("Bitte nutze einen zweistelligen Ländercode, z. B. DE oder AT."));
        EXPECT_FALSE(net().radioLoading);
    }
    // The one request is that of the start-up, and its two stations are still listed.
    EXPECT_EQ(mirrors_.requests(0), 1);
    EXPECT_EQ(net().radioStations.size(), 2);
}

TEST_F(RadioPageTest, AFailedSearchKeepsTheOldResults)
{
    // All three mirrors must fail, since a single good one would make the search succeed.
    for (int i = 0; i < 3; ++i)
        mirrors_.answer(i, Answer{503, "busy"});
    search();
    EXPECT_EQ(net().radioMessage,
              QStringLiteral("Sender konnten nicht geladen werden: Exception: Radio Browser antwortet mit HTTP 503"));
    EXPECT_EQ(net().radioStations.size(), 2);
    EXPECT_FALSE(net().radioLoading);

    // The next good search clears the line.
    mirrors_.answer(2, listAnswer({}));
    // Mirrors 0 and 1 still answer 503, so the search gets through to mirror 2. Its empty list is
    // a success and replaces the two old stations.
    search();
    EXPECT_TRUE(net().radioMessage.isEmpty());
    EXPECT_TRUE(net().radioStations.isEmpty());
    RadioPage& page = showPage();
    EXPECT_EQ(page.emptyLabel()->text(),
              QStringLiteral("Keine Sender gefunden. Passe Name, Genre oder Land an und starte die Suche."));

    // Without the directory the empty list says so, not that the search terms found nothing.
    mirrors_.answer(2, Answer{503, "busy"});
    // The list is as empty as before, but now because the search failed, and the page has to
    // choose the other text.
    search();
    QCoreApplication::processEvents();
    EXPECT_FALSE(net().radioMessage.isEmpty());
    EXPECT_EQ(page.shownListPart(), page.emptyLabel());
    EXPECT_EQ(page.emptyLabel()->text(), QStringLiteral("Das Senderverzeichnis ist nicht erreichbar. Prüfe die "
                                                        "Internetverbindung und starte die Suche erneut."));
}

TEST_F(RadioPageTest, ASearchThatWaitsDisablesTheButtonAndANewOneReplacesIt)
{
    RadioPage& page = showPage();
    EXPECT_TRUE(page.searchButton()->isEnabled());
    EXPECT_FALSE(page.stopButton()->isVisible());
    EXPECT_EQ(page.shownListPart(), page.list());

    // A held answer stays open until release(), which keeps the search running for as long as the
    // test needs it.
    Answer held = listAnswer({directoryStation(QStringLiteral("o"), QStringLiteral("Alt"))});
    held.mode = Answer::Mode::held;
    mirrors_.answer(0, held);
    QTest::mouseClick(page.searchButton(), Qt::LeftButton);
    // Waits until the request has reached the mirror. Otherwise the second search could start
    // before there is a first one to replace.
    ASSERT_TRUE(waitUntil([&] { return mirrors_[0].held() == 1; }, kTimeoutMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(net().radioLoading);
    EXPECT_FALSE(page.searchButton()->isEnabled());
    EXPECT_TRUE(page.searchSpinner()->isVisible());
    EXPECT_TRUE(page.stopButton()->isVisible());

    // Return in a field starts a new search; the first ends unheard, without its mirrors.
    mirrors_.answer(0, listAnswer({directoryStation(QStringLiteral("n"), QStringLiteral("Neu"))}));
    QTest::keyClick(page.nameField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !net().radioLoading; }, kTimeoutMs));
    QCoreApplication::processEvents();
    // The start-up search, the held one and the new one make 3. Mirror 1 stays at zero because a
    // replaced search does not count as a mirror's fault, so it neither moves on nor leaves a
    // message.
    EXPECT_EQ(mirrors_.requests(0), 3);
    EXPECT_EQ(mirrors_.requests(1), 0);
    EXPECT_TRUE(net().radioMessage.isEmpty());
    EXPECT_TRUE(page.searchButton()->isEnabled());
    EXPECT_FALSE(page.searchSpinner()->isVisible());
    EXPECT_FALSE(page.stopButton()->isVisible());
    ASSERT_EQ(page.list()->model()->rowCount(), 1);
    EXPECT_EQ(page.list()->model()->index(0, 0).data().toString(), QStringLiteral("Neu"));
    // The late answer with "Alt" is let go now and must not overwrite the newer result.
    mirrors_[0].release();
    QCoreApplication::processEvents();
    EXPECT_EQ(page.list()->model()->index(0, 0).data().toString(), QStringLiteral("Neu"));
}

TEST_F(RadioPageTest, ASearchEndsAtItsDeadlineOrAtTheStopAndKeepsTheOldList)
{
    RadioPage& page = showPage();
    ASSERT_EQ(page.list()->model()->rowCount(), 2);
    // The deadline comes first, the stop second. The second round therefore starts with the
    // time-out message in place, and its empty text shows that the message was cleared.
    for (const bool byStop : {false, true}) {
        // Every mirror holds its answer, so a search that wrongly moved on would show up in the
        // count of mirror 1 instead of ending with a result.
        Answer held = Answer::of(Answer::Mode::held);
        for (int i = 0; i < 3; ++i)
            mirrors_.answer(i, held);
        // Counted from here, because each round adds a request of its own.
        const int asked = mirrors_.requests(0);
        auto running = testing_support::startTask(net().loadRadioStations());
        ASSERT_TRUE(waitUntil([&] { return mirrors_.requests(0) == asked + 1; }, kTimeoutMs));
        ASSERT_TRUE(net().radioSearchDeadline.isActive());
        // The deadline is fired by hand: it lies at 30 s, and waitUntil would give up after 20 s.
        if (byStop)
            QTest::mouseClick(page.stopButton(), Qt::LeftButton);
        else
            testing_support::fireTimer(net().radioSearchDeadline);
        ASSERT_TRUE(waitUntil([&] { return *running; }, kTimeoutMs)) << byStop;
        QCoreApplication::processEvents();
        EXPECT_FALSE(net().radioLoading);
        EXPECT_FALSE(net().radioSearchDeadline.isActive());
        EXPECT_EQ(mirrors_.requests(1), 0) << byStop;
        EXPECT_EQ(net().radioMessage, byStop ? QString()
                                             : QStringLiteral("Sender konnten nicht geladen werden: Exception: Zeitüberschreitung: "
                                                              "die Sendersuche hat länger als 30 s gedauert."));
        EXPECT_EQ(page.list()->model()->rowCount(), 2) << byStop;
        // Lets go of the held request, so that the next round does not start with an old one still
        // open.
        mirrors_[0].release();
    }
}

TEST_F(RadioPageTest, TheListAreaShowsSpinnerRowsOrItsEmptyText)
{
    RadioPage& page = showPage();
    // The change is made through setState so that the state announces it; the page refreshes on
    // that signal.
    page_->setState([&] { net().radioStations.clear(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(page.shownListPart(), page.emptyLabel());
    EXPECT_EQ(page.emptyLabel()->text(),
              QStringLiteral("Keine Sender gefunden. Passe Name, Genre oder Land an und starte die Suche."));
    EXPECT_EQ(page.subtitleLabel()->text(),
              QStringLiteral("Standardmäßig werden deutsche Sender gezeigt. Ändere das Land, um weltweit zu suchen."));

    // With no rows to show, a running search puts the spinner where the empty text was.
    page_->setState([&] { net().radioLoading = true; });
    QCoreApplication::processEvents();
    EXPECT_EQ(page.shownListPart(), page.listSpinner());

    QTest::mouseClick(page.favoritesChip(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(net().radioShowFavorites);
    // The empty text now follows the favourites view and no longer speaks of search terms.
    page_->setState([&] { net().radioLoading = false; });
    QCoreApplication::processEvents();
    EXPECT_EQ(page.emptyLabel()->text(),
              QStringLiteral("Noch keine Lieblingssender. Tippe beim gewünschten Sender auf das Herz."));
    EXPECT_EQ(page.subtitleLabel()->text(), QStringLiteral("0 gespeicherte Lieblingssender."));

    // The message line is independent of the list: it appears in the favourites view too.
    page_->setState([&] { net().radioMessage = QStringLiteral("Fehler"); });
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.messageLabel()->isVisible());
    EXPECT_EQ(page.messageLabel()->text(), QStringLiteral("Fehler"));
}

TEST_F(RadioPageTest, TheHeartTogglesAFavouriteInTheResultsAndInTheFavourites)
{
    RadioPage& page = showPage();
    ASSERT_EQ(page.list()->model()->rowCount(), 2);
    // Row 1 is station b, so a click that landed on the wrong row would save a instead.
    clickRow(page, 1, RadioRowButton::favorite);
    ASSERT_TRUE(waitUntil([&] { return net().radioFavorites.size() == 1; }, kTimeoutMs));
    EXPECT_EQ(net().radioFavorites[0].stationuuid, QStringLiteral("b"));
    EXPECT_EQ(savedFavoriteIds(), QStringList{QStringLiteral("b")});
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.list()->model()->index(1, 0).data(app::RadioStationModel::FavoriteRole).toBool());
    EXPECT_FALSE(page.list()->model()->index(0, 0).data(app::RadioStationModel::FavoriteRole).toBool());

    QTest::mouseClick(page.favoritesChip(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_EQ(page.list()->model()->rowCount(), 1);
    EXPECT_EQ(page.subtitleLabel()->text(), QStringLiteral("1 gespeicherte Lieblingssender."));
    // In the favourites view b has moved to row 0. The same heart now removes it, and the view
    // falls back to its empty text.
    clickRow(page, 0, RadioRowButton::favorite);
    EXPECT_TRUE(net().radioFavorites.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(page.shownListPart(), page.emptyLabel());
    EXPECT_EQ(savedFavoriteIds(), QStringList());
}

TEST_F(RadioPageTest, ToggleRemovesEveryFavouriteWithTheId)
{
    // Two entries share the id x and differ in name, with y between them. Removal goes by the id
    // alone and does not stop at the first match, so just y is left, in memory and in the saved
    // document.
    const RadioBrowserStation first = station(QStringLiteral("x"), QStringLiteral("Eins"), {});
    RadioBrowserStation again = first;
    again.name = QStringLiteral("Zwei");
    net().radioFavorites = {first, station(QStringLiteral("y"), QStringLiteral("Y"), {}), again};
    runTask(net().toggleRadioFavorite(first), kTimeoutMs);
    ASSERT_EQ(net().radioFavorites.size(), 1);
    EXPECT_EQ(net().radioFavorites[0].stationuuid, QStringLiteral("y"));
    EXPECT_EQ(savedFavoriteIds(), QStringList{QStringLiteral("y")});
}

TEST(RadioStationDetails, LeavesOutTheEmptyParts)
{
    struct Case {
        QString tags, country;
        int bitrate;
        QString codec, expected;
    };
    // Empty parts vanish together with their separator. A bitrate counts as empty at 0 and below,
    // so -5 is left out while 1 is shown, and the tags stay as one text with their comma.
    const std::vector<Case> cases = {
        {"rock,pop", "Austria", 128, "MP3", "rock,pop · Austria · 128 kbit/s · MP3"},
        {"", "", 0, "AAC", "AAC"},
        {"", "", 0, "", ""},
        {"", "Germany", 1, "", "Germany · 1 kbit/s"},
        {"jazz", "", -5, "", "jazz"},
    };
    for (const Case& c : cases) {
        RadioBrowserStation s;
        s.tags = c.tags;
        s.country = c.country;
        s.bitrate = c.bitrate;
        s.codec = c.codec;
        EXPECT_EQ(app::radioStationDetails(s), c.expected);
    }
}

TEST_F(RadioPageTest, LogosThatCannotBeLoadedShowThePlaceholder)
{
    testing_support::FakeWebService web;
    web.setAnswer(QStringLiteral("/page.html"), Answer{200, "<html><body>kein Bild</body></html>", "text/html"});
    // Declares 30 MiB but carries just four bytes, so the case needs no large file.
    web.setAnswer(QStringLiteral("/huge.png"),
                  Answer{200, "\x89PNG", "image/png", Answer::Mode::reply, 30 * 1024 * 1024});
    QImage png(8, 8, QImage::Format_ARGB32);
    png.fill(Qt::red);
    QByteArray pngBytes;
    {
        // The inner block closes the buffer before its bytes are handed to the server.
        QBuffer buffer(&pngBytes);
        buffer.open(QIODevice::WriteOnly);
        png.save(&buffer, "PNG");
    }
    web.setAnswer(QStringLiteral("/logo.png"), Answer{200, pngBytes, "image/png"});

    // Painting is what asks for the logo, so it is repeated until the state is no longer loading.
    // The painter ends with each attempt, before the events that finish the load are processed. If
    // the time runs out the result is still loading, which none of the checks below accepts.
    const auto settledState = [](const QString& favicon) {
        QImage canvas(46, 46, QImage::Format_ARGB32_Premultiplied);
        app::CoverState state = app::CoverState::loading;
        waitUntil([&] {
            QPainter painter(&canvas);
            state = app::paintRadioLogo(painter, QRectF(0, 0, 46, 46), favicon);
            return state != app::CoverState::loading;
        }, kTimeoutMs);
        return state;
    };
    app::CoverLoader& loader = app::CoverLoader::instance();
    // The loader is shared by the whole process, so its count is compared with the value from
    // before, not with zero.
    const int before = loader.loadsStarted();
    // No address, a scheme other than http and a plain file path are turned down before a load
    // begins, which the unchanged count confirms.
    EXPECT_EQ(settledState(QString()), app::CoverState::failed);
    EXPECT_EQ(settledState(QStringLiteral("ftp://127.0.0.1/logo.png")), app::CoverState::failed);
    EXPECT_EQ(settledState(testing_support::makeTempFolder() + QStringLiteral("/logo.png")), app::CoverState::failed);
    EXPECT_EQ(loader.loadsStarted(), before);

    EXPECT_EQ(settledState(web.url(QStringLiteral("/page.html"))), app::CoverState::failed);
    EXPECT_EQ(settledState(web.url(QStringLiteral("/huge.png"))), app::CoverState::failed);
    EXPECT_EQ(settledState(testing_support::unusedLoopbackUrl() + QStringLiteral("/logo.png")), app::CoverState::failed);
    // The counterpart to the failures: the same server and loader do deliver a real picture, so
    // the cases above fail because of what they ask for.
    EXPECT_EQ(settledState(web.url(QStringLiteral("/logo.png"))), app::CoverState::ready);
}

TEST_F(RadioPageTest, TheOwnStreamDialogKeepsToItsRules)
{
    struct Case {
        QString name, address;
    };
    // One rule per row: a wrong scheme, no scheme, a name of spaces, no address, and a scheme
    // without a host.
    const std::vector<Case> refused = {
        {"Mein Sender", "ftp://x"},
        {"Mein Sender", "radio.de/stream"},
        {"   ", "https://radio.example/stream"},
        {"Mein Sender", ""},
        {"Mein Sender", "https://"},
    };
    // Started without waiting for its end, because the task finishes only after the dialog has
    // been answered.
    auto done = testing_support::startTask(net().addCustomRadioStation());
    auto* dialog = testing_support::waitForDialog<app::CustomRadioStationDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Eigenen Radiosender hinzufügen"));
    EXPECT_EQ(dialog->addressField()->placeholderText(), QStringLiteral("https://…/stream.mp3"));
    for (const Case& c : refused) {
        SCOPED_TRACE(c.address.toStdString());
        // Cleared for each case, so the comparison proves exactly one message per attempt. The
        // dialog stays open and is used again for the next case.
        snacks_.clear();
        dialog->nameField()->setText(c.name);
        dialog->addressField()->setText(c.address);
        QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_EQ(snacks_, QStringList{QStringLiteral("Bitte Sendername und eine gültige http(s)-Stream-Adresse angeben.")});
        EXPECT_TRUE(dialog->isVisible());
    }
    dialog->nameField()->setText(QStringLiteral(" Mein Sender "));
    dialog->addressField()->setText(QStringLiteral(" HTTPS://Radio.Example/Live/Stream "));
    dialog->genreField()->setText(QStringLiteral("Jazz"));
    dialog->logoField()->setText(QStringLiteral("https://radio.example/logo.png"));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return *done; }, kTimeoutMs));
    ASSERT_EQ(net().radioFavorites.size(), 1);
    const RadioBrowserStation own = net().radioFavorites[0];
    // The id is "custom_" followed by the trimmed address in lower case, while the url keeps its
    // letter case. The part after the host may depend on case, so only the id is normalised.
    EXPECT_EQ(own.stationuuid, QStringLiteral("custom_https://radio.example/live/stream"));
    EXPECT_EQ(own.name, QStringLiteral("Mein Sender"));
    EXPECT_EQ(own.url, QStringLiteral("HTTPS://Radio.Example/Live/Stream"));
    // An own station has no directory entry to supply a resolved address, so the typed one fills
    // both fields.
    EXPECT_EQ(own.resolvedUrl, own.url);
    EXPECT_EQ(own.country, QStringLiteral("Eigener Sender"));
    EXPECT_EQ(own.tags, QStringLiteral("Jazz"));
    EXPECT_EQ(own.favicon, QStringLiteral("https://radio.example/logo.png"));
    EXPECT_TRUE(own.countrycode.isEmpty() && own.codec.isEmpty() && own.bitrate == 0);
    EXPECT_TRUE(net().radioShowFavorites);
    EXPECT_EQ(savedFavoriteIds(), QStringList{own.stationuuid});

    // The same address in other letter case and slash direction stays one favourite.
    page_->setState([&] { net().radioShowFavorites = false; });
    done = testing_support::startTask(net().addCustomRadioStation());
    dialog = testing_support::waitForDialog<app::CustomRadioStationDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->nameField()->setText(QStringLiteral("Anderer Name"));
    // The doubled backslash is a single one in the text. Lower-cased and with the slash turned,
    // the address gives the same id as the first station, so no second favourite appears, yet the
    // view still switches to the favourites.
    dialog->addressField()->setText(QStringLiteral("https://RADIO.example/live\\stream"));
    QTest::mouseClick(dialog->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return *done; }, kTimeoutMs));
    EXPECT_EQ(net().radioFavorites.size(), 1);
    EXPECT_TRUE(net().radioShowFavorites);

    // Cancelled: nothing changes.
    page_->setState([&] { net().radioShowFavorites = false; });
    done = testing_support::startTask(net().addCustomRadioStation());
    dialog = testing_support::waitForDialog<app::CustomRadioStationDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->nameField()->setText(QStringLiteral("Dritter"));
    dialog->addressField()->setText(QStringLiteral("https://drei.example/"));
    // Name and address would pass the checks, so it is the button alone that keeps the station
    // out.
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return *done; }, kTimeoutMs));
    EXPECT_EQ(net().radioFavorites.size(), 1);
    EXPECT_FALSE(net().radioShowFavorites);
}

TEST_F(RadioPageTest, PlayingAStationEmptiesTheQueueAndCountsNothing)
{
    const auto& fixtures = testing_support::audioFixtures();
    // The server offers no byte ranges, so the player has to take the file as a plain stream.
    testing_support::LocalAudioServer server(fileBytes(fixtures.tone(QStringLiteral("mp3"))), {.byteRanges = false});
    // Starts at a play count of 3, so that a wrongly counted play would show as 4.
    const app::DesktopLibraryTrack counted = testing_support::makeTrack(
        fixtures.tone(QStringLiteral("wav")), [](app::DesktopLibraryTrackFields& f) { f.playCount = 3; });
    page_->library().replaceLibraryTracks({counted});
    // The queue is filled and its index set to 1, so that the empty queue and the index -1 further
    // down can only come from playing the station.
    page_->playback().playbackQueue = {counted, counted};
    page_->playback().currentQueueIndex = 1;
    const qsizetype eventsBefore = page_->listeningEvents().size();

    // Tags, country and bitrate are emptied to check what the track shows without them: the genre
    // is still "Radio", and a bitrate of 0 becomes no value instead of a zero.
    RadioBrowserStation radio = station(QStringLiteral("p"), QStringLiteral("Radio Play"), server.url());
    radio.favicon = QStringLiteral("https://radio.example/logo.png");
    radio.tags.clear();
    radio.country.clear();
    radio.bitrate = 0;
    net().playRadioStation(radio);
    app::MediaPlayer* player = page_->playback().mainPlayer();
    // Both conditions are needed: the player must be running, and with this station's address.
    ASSERT_TRUE(waitUntil([&] { return player->playing() && player->lastMedia() == server.url(); }, kTimeoutMs));

    EXPECT_TRUE(page_->playback().playbackQueue.isEmpty());
    EXPECT_EQ(page_->playback().currentQueueIndex, -1);
    ASSERT_TRUE(page_->library().selectedTrack.has_value());
    // The station is shown as a track built for the purpose: its path is the stream address and
    // its cover is the address of the logo.
    const app::DesktopLibraryTrack& shown = *page_->library().selectedTrack;
    EXPECT_EQ(shown.path(), server.url());
    EXPECT_EQ(shown.title(), QStringLiteral("Radio Play"));
    EXPECT_EQ(shown.sourceFolder(), QStringLiteral("Internet Radio"));
    EXPECT_EQ(shown.artist(), QStringLiteral("Internet Radio"));
    EXPECT_EQ(shown.album(), QStringLiteral("Radio Browser"));
    EXPECT_EQ(shown.genre(), QStringLiteral("Radio"));
    EXPECT_EQ(shown.bitrateKbps(), std::nullopt);
    EXPECT_EQ(shown.coverPath(), radio.favicon);
    app::MiniPlayerFooter footer(*page_);
    EXPECT_EQ(footer.titleText()->text(), QStringLiteral("Radio Play"));
    EXPECT_EQ(footer.artistText()->text(), QStringLiteral("Internet Radio"));
    // The taskbar is told later than the player, and earlier updates may carry another cover, so
    // the test waits for the last one to match.
    ASSERT_TRUE(waitUntil([&] {
        const auto updates = host_.updates();
        return !updates.isEmpty() && updates.last().value(QStringLiteral("coverPath")).toString() == radio.favicon;
    }, kTimeoutMs));

    // The station did not enter the library, the old track keeps its count, no listening event was
    // added and no playback session is open.
    ASSERT_EQ(page_->library().libraryTracks().size(), 1);
    EXPECT_EQ(page_->library().libraryTracks()[0].playCount(), 3);
    EXPECT_EQ(page_->listeningEvents().size(), eventsBefore);
    EXPECT_EQ(page_->playbackSessionTrack(), nullptr);
}

TEST_F(RadioPageTest, AStationWithoutAddressIsNotPlayedAndADoubleClickPlays)
{
    // Neither url nor resolvedUrl is set, so the station is refused with a message before a track
    // is selected.
    RadioBrowserStation silent;
    silent.stationuuid = QStringLiteral("s");
    silent.name = QStringLiteral("Stumm");
    net().playRadioStation(silent);
    EXPECT_EQ(snacks_, QStringList{QStringLiteral("Für diesen Sender ist keine abspielbare Stream-Adresse vorhanden.")});
    EXPECT_FALSE(page_->library().selectedTrack.has_value());

    const auto& fixtures = testing_support::audioFixtures();
    testing_support::LocalAudioServer server(fileBytes(fixtures.tone(QStringLiteral("mp3"))), {.byteRanges = false});
    // The list is set directly, without a search, because its station has to point at the audio
    // server of this test.
    page_->setState([&] { net().radioStations = {station(QStringLiteral("d"), QStringLiteral("Doppelt"), server.url())}; });
    RadioPage& page = showPage();
    QCoreApplication::processEvents();
    app::RadioStationView* view = page.list();
    const QRect cell = view->visualRect(view->model()->index(0, 0));
    // Aims at the row itself, 120 pixels from its left edge and at half its height, where
    // clickRow() would aim at a button.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 120, cell.center().y()));
    app::MediaPlayer* player = page_->playback().mainPlayer();
    ASSERT_TRUE(waitUntil([&] { return player->playing() && player->lastMedia() == server.url(); }, kTimeoutMs));
    EXPECT_EQ(page_->library().selectedTrack->title(), QStringLiteral("Doppelt"));
}
