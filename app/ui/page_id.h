#pragma once

#include <QHashFunctions>

#include <optional>

namespace app {

// The pages of the window. The numbers are stored in the library document (the shown page,
// the library menu's order and hidden entries), so they never change.
enum class PageId : int {
    SyncOverview = 0,
    Sync = 1,
    SyncSources = 2,
    Devices = 3,
    SyncActivity = 4,
    Settings = 5,
    Player = 6,
    AllTracks = 7,
    Artists = 8,
    Albums = 9,
    Genres = 10,
    Folders = 11,
    Playlists = 12,
    Queue = 13,
    RecentlyPlayed = 14,
    InternetRadio = 15,
    Home = 16,
    Composers = 17,
    Years = 18,
    Publishers = 19,
    Ratings = 20,
    Audit = 21,
    Tools = 22,
    AudioConverter = 23,
    AudioEditor = 24,
    ListeningRoom = 25,
    RemoteControl = 26,
};

inline constexpr int kPageCount = 27;

constexpr int pageNumber(PageId page) { return static_cast<int>(page); }

// None for a number that names no page.
constexpr std::optional<PageId> pageIdFromNumber(int number)
{
    if (number < 0 || number >= kPageCount)
        return std::nullopt;
    return static_cast<PageId>(number);
}

inline size_t qHash(PageId page, size_t seed = 0) noexcept { return ::qHash(pageNumber(page), seed); }

} // namespace app
