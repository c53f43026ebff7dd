#pragma once

// The tag room of the library: audio files read into tracks (ID3v2 and ID3v1 tags,
// ratings, covers, bitrate and duration) and the MP3 tag writer. This is its entry.

#include "app_export.h"

#include "document/desktop_library_track.h"
#include "library/tags/audio_duration_probe.h"
#include "library/tags/audio_probe_workers.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

// Turns one audio file into a library track.
namespace app {

// The text after the last "." of the path, in lower case (the whole path without one).
APP_EXPORT QString audioExtension(const QString& path);
// mp3, m4a, aac, wav, flac, ogg, opus, wma, aiff or aif.
APP_EXPORT bool isAudioFile(const QString& path);

// The values a track takes from its file and folder names where the tags hold none.
struct NameFallbacks {
    QString title;
    QString artist;
    QString album; // the folder name
};
APP_EXPORT NameFallbacks nameFallbacksOf(const QString& path);
// The genre of a track whose tags hold none.
APP_EXPORT QString unknownGenre();

struct TrackReadOptions {
    // The program that gives the duration and a bitrate the header lacks; none leaves
    // both empty (completeWithProbe fills them in later).
    std::optional<QString> ffmpeg = bundledFfmpegExecutable();
    int ffmpegTimeLimitMs = kFfmpegTimeLimitMs;
    // Where many files need FFmpeg's values (the scan), these workers give them; none: the
    // program in batched runs. Used only while `ffmpeg` is set.
    std::optional<QString> probeWorker = bundledProbeWorkerExecutable();
    // An MP3 whose duration FFmpeg takes from its Xing, Info or VBRI header gets it from that
    // header, FFmpeg's figure without FFmpeg (done always while `ffmpeg` is set); the scan
    // then sends only the other files to the workers.
    bool headerDurations = false;
};

// Builds the track of one file: MP3 tags (ID3v2, then ID3v1, then the file and folder
// names), rating, cover, bitrate, duration, size and modification time. Blocking and free
// of application state, so pool tasks may run it, several at once. Throws FileSystemError
// when the file's status cannot be read, it is not a regular file, its parent folder has
// no name, or an existence test of a folder image fails; any other failure leaves its
// value empty.
APP_EXPORT DesktopLibraryTrack trackFromFile(const QString& path, const QString& musicFolder,
                                             const TrackReadOptions& options = {});

// What the reads of one task share: the folder image of the last folder looked at (a scan
// reads a folder's files one after another). For one thread; a new cache for each scan.
class APP_EXPORT TrackReadCache {
public:
    // findTrackCover, looked up once for a run of tracks in the same folder.
    QString folderCover(const QString& trackPath);

private:
    QString coverFolder_;
    QString cover_;
    bool coverKnown_ = false;
};

// trackFromFile with a cache for a run of reads.
APP_EXPORT DesktopLibraryTrack trackFromFile(const QString& path, const QString& musicFolder,
                                             const TrackReadOptions& options, TrackReadCache* cache);

// trackFromFile run in the thread pool; the track (or its error) comes back to the
// awaiting thread.
APP_EXPORT QCoro::Task<DesktopLibraryTrack> readTrackFromFile(QString path, QString musicFolder,
                                                              TrackReadOptions options = {});

// A track built without FFmpeg, completed with its probe: the probe's duration, and its
// bitrate where the header gave none.
APP_EXPORT DesktopLibraryTrack completeWithProbe(const DesktopLibraryTrack& track, const AudioProbe& probe);

} // namespace app
