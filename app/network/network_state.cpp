/*
 * Runs the radio side of the network pages: the directory search, the favourites, own streams and
 * the playback of a station. Its operations change the public fields inside page_.setState(), and
 * those that go on after a co_await first check that the page is still shown. The running search
 * is known by its cancel token in radioSearchCancel_: a newer search, stopRadioSearch() and the
 * deadline timer all act through it, and a search whose token was replaced drops its result.
 */
#include "network/network_state.h"

#include "context/page_context.h"
#include "core/http/http_cancel.h"
#include "core/task.h"
#include "network/radio/custom_radio_dialog.h"
#include "network/radio/radio_browser_service.h"
#include "network/radio/radio_page.h"
#include "network/room/live_radio_screen.h"
#include "playback/playback_state.h"
#include "ui/dialog_actions.h"

#include <QPointer>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace app {

// ListeningRoom receives *this while the members declared after listeningRoom_ are not built yet,
// so its constructor must not use those.
NetworkState::NetworkState(PageContext& page)
    : page_(page), listeningRoom_(std::make_unique<ListeningRoom>(page, *this))
{
    liveRadioStartTimer.setSingleShot(true);
    liveRadioStartTimer.setInterval(3000);
    liveRadioReadyPollTimer.setInterval(1000);
    radioSearchDeadline.setSingleShot(true);
    radioSearchDeadline.setInterval(RadioBrowserService::kSearchLimitMs);
    QObject::connect(&radioSearchDeadline, &QTimer::timeout, &radioSearchDeadline, [this] {
        // The reason marks a timeout: loadRadioStations() shows a cancel that has one as an error
        // and stays silent on one without. With 30000 ms the text says 30 s.
        if (radioSearchCancel_)
            radioSearchCancel_->cancel(u"Zeitüberschreitung: die Sendersuche hat länger als %1 s gedauert."_s.arg(
                RadioBrowserService::kSearchLimitMs / 1000));
    });
}

NetworkState::~NetworkState() = default;

QCoro::Task<> NetworkState::loadRadioStations()
{
    QPointer<PageContext> page(&page_);
    const QString country = radioCountryController.trimmed().toUpper();
    // Only the length is checked, after trimming and upper-casing: " de " passes as "DE", "DEU"
    // does not. This comes before the cancel below, so a bad code leaves a running search alone.
    if (country.size() != 2) {
        page_.setState([this] { radioMessage = u"Bitte nutze einen zweistelligen Ländercode, z. B. DE oder AT."_s; });
        co_return;
    }
    // A new search replaces the one still running.
    if (radioSearchCancel_)
        radioSearchCancel_->cancel();
    // A token of its own for each search; the pointer comparison after the await tells whether
    // this call is still the current one.
    const auto cancel = std::make_shared<HttpCancel>();
    radioSearchCancel_ = cancel;
    // Starting a running timer restarts it, so a search that replaces another gets the full time.
    radioSearchDeadline.start();
    page_.setState([this] {
        radioLoading = true;
        radioMessage.clear();
        radioDirectoryUnreachable = false;
    });
    std::optional<QList<RadioBrowserStation>> found;
    std::exception_ptr failure;
    try {
        // The service must live until the search ends, because search() reads its timeouts from
        // it; the coroutine frame keeps it across the await.
        const RadioBrowserService service;
        auto searching = service.search(country, radioNameController.trimmed(), radioTagController.trimmed(), cancel);
        found = co_await searching;
    } catch (...) {
        // Only stored here: whether the page still exists and this search still counts must be
        // known before anything is shown.
        failure = std::current_exception();
    }
    // The page is checked first, since members may be read only while it exists. A replaced search
    // leaves radioLoading and the deadline as they are, because both now belong to the newer one.
    if (!stillShown(page) || radioSearchCancel_ != cancel)
        co_return; // a newer search owns the page now
    radioSearchCancel_.reset();
    radioSearchDeadline.stop();
    // A plain stop has no reason: no message appears and the old results stay. A timeout has one
    // and takes the error branch below.
    const bool stopped = cancel->cancelled() && cancel->reason().isEmpty();
    page_.setState([&] {
        if (found)
            radioStations = std::move(*found);
        else if (!stopped) {
            radioMessage = u"Sender konnten nicht geladen werden: "_s + describeError(failure);
            radioDirectoryUnreachable = true;
        }
        radioLoading = false;
    });
}

void NetworkState::stopRadioSearch()
{
    // Only signals the token; radioLoading is reset by loadRadioStations() once its await returns.
    if (radioSearchCancel_)
        radioSearchCancel_->cancel();
}

bool NetworkState::isFavoriteRadio(const RadioBrowserStation& station) const
{
    for (const RadioBrowserStation& favorite : radioFavorites) {
        if (sameRecordId(favorite, station))
            return true;
    }
    return false;
}

// The station is taken by value: the caller may pass an element of radioFavorites, the list that
// changes here.
QCoro::Task<> NetworkState::toggleRadioFavorite(RadioBrowserStation station)
{
    QPointer<PageContext> page(&page_);
    page_.setState([&] {
        if (isFavoriteRadio(station))
            radioFavorites.removeIf([&](const RadioBrowserStation& favorite) { return sameRecordId(favorite, station); });
        else
            radioFavorites.append(station);
    });
    auto saving = page_.saveDesktopLibraryAndLogFailure();
    co_await saving;
}

std::optional<RadioBrowserStation> NetworkState::customRadioStation(const QString& name, const QString& address,
                                                                    const QString& genre, const QString& logo)
{
    const QString trimmedName = name.trimmed();
    const QString trimmedAddress = address.trimmed();
    const QUrl url(trimmedAddress);
    const QString scheme = url.scheme().toLower();
    // An address typed without a scheme still makes a valid, relative QUrl, so isValid() alone is
    // not enough and scheme and host are checked too.
    if (trimmedName.isEmpty() || !url.isValid() || (scheme != "http"_L1 && scheme != "https"_L1) || url.host().isEmpty())
        return std::nullopt;
    RadioBrowserStation station;
    // The id comes from the address and not from the name, so the same stream entered again under
    // another name gets the same id and counts as a known favourite.
    station.stationuuid = u"custom_"_s + normalize(trimmedAddress);
    station.name = trimmedName;
    station.url = trimmedAddress;
    station.resolvedUrl = trimmedAddress;
    station.favicon = logo.trimmed();
    station.country = u"Eigener Sender"_s;
    station.tags = genre.trimmed();
    return station;
}

QCoro::Task<> NetworkState::addCustomRadioStation()
{
    QPointer<PageContext> page(&page_);
    // A QPointer, because the dialog can be destroyed while it is open, for instance together with
    // its parent.
    QPointer<CustomRadioStationDialog> dialog = new CustomRadioStationDialog(page_, dialogParentWindow());
    auto opening = openDialog(dialog);
    const std::optional<bool> result = co_await opening;
    std::optional<RadioBrowserStation> station;
    if (dialog) {
        if (isConfirmed(result))
            station = dialog->station();
        dialog->deleteLater();
    }
    if (!stillShown(page) || !isConfirmed(result))
        co_return;
    // A stream that is already a favourite is neither appended nor saved again, but the list still
    // switches to the favourites.
    const bool added = station && !isFavoriteRadio(*station);
    page_.setState([&] {
        if (added)
            radioFavorites.append(*station);
        radioShowFavorites = true;
    });
    if (added) {
        auto saving = page_.saveDesktopLibraryAndLogFailure();
        co_await saving;
    }
}

DesktopLibraryTrack NetworkState::radioStationTrack(const RadioBrowserStation& station) const
{
    DesktopLibraryTrackFields fields;
    fields.path = station.streamUrl();
    fields.sourceFolder = u"Internet Radio"_s;
    fields.fileName = station.name;
    fields.title = station.name;
    fields.artist = station.tags.isEmpty() ? u"Internet Radio"_s : station.tags;
    fields.album = station.country.isEmpty() ? u"Radio Browser"_s : station.country;
    fields.genre = station.tags.isEmpty() ? u"Radio"_s : station.tags;
    fields.addedAtIso = page_.clock().nowUtc().toString(Qt::ISODateWithMs);
    // A bitrate of 0 or less leaves the track's field at its default.
    if (station.bitrate >= 1)
        fields.bitrateKbps = station.bitrate;
    fields.coverPath = station.favicon;
    return DesktopLibraryTrack(std::move(fields));
}

void NetworkState::playRadioStation(const RadioBrowserStation& station)
{
    if (station.streamUrl().isEmpty()) {
        page_.showSnackBar(u"Für diesen Sender ist keine abspielbare Stream-Adresse vorhanden."_s);
        return;
    }
    // A web address: the player checks no file, counts no play and empties the queue.
    detach(page_.playback().startLibraryTrack(radioStationTrack(station)));
}

QWidget* NetworkState::liveRadioPage()
{
    return new LiveRadioScreen(page_);
}

QWidget* NetworkState::radioBrowserPage()
{
    return new RadioPage(page_);
}

} // namespace app
