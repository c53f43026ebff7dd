#pragma once

#include "app_export.h"

#include "document/desktop_library_track.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace app {

// Which tracks a mix takes. Never stored or shown, so it has no text form.
enum class MixRuleKind {
    favorites,
    fiveStars,
    unplayed,
    longUnheard,
    fresh,
    lowPlayed,
    highPlayed,
    decade,
    genre,
    highTempo,
    calm,
    oldGold,
    albumJourney,
};

// What the rules read of one track, worked out once per track and run.
struct APP_EXPORT MixTrackFacts {
    std::optional<qint64> year;
    std::optional<qint64> daysSinceAdded;
    std::optional<qint64> daysSinceLastPlayed;
    QString lowerGenre;
    bool hasAlbum = false; // a real album name, not blank and not the placeholder
    std::optional<double> bpm;
    qint64 rating = 0;
    qint64 playCount = 0;

    // `lowerGenre` is left empty when `withGenre` is false (the caller fills it).
    static MixTrackFacts of(const DesktopLibraryTrack& track, qint64 nowMs, std::optional<qint64> lastPlayedMs,
                            bool withGenre = true);
};

// Whole days from `thenMs` to `nowMs`, the remainder dropped; a later time gives 0 or less.
constexpr qint64 wholeDaysBetween(qint64 thenMs, qint64 nowMs) { return (nowMs - thenMs) / 86'400'000; }

// One of the fixed mix definitions.
class APP_EXPORT MixDefinition {
public:
    MixDefinition(QString id, QString title, QString subtitle, QString icon, QColor color, MixRuleKind rule,
                  QString genreKeyword = {}, std::optional<int> decadeStart = std::nullopt);

    const QString& id() const { return id_; }
    const QString& title() const { return title_; }
    const QString& subtitle() const { return subtitle_; }
    const QString& icon() const { return icon_; } // an icon-font name
    const QColor& color() const { return color_; }
    MixRuleKind rule() const { return rule_; }
    const QString& genreKeyword() const { return genreKeyword_; }
    std::optional<int> decadeStart() const { return decadeStart_; }

    bool matches(const DesktopLibraryTrack& track, const QDateTime& now,
                 const std::optional<QDateTime>& lastPlayed) const;
    bool matches(const MixTrackFacts& facts) const;

private:
    QString id_;
    QString title_;
    QString subtitle_;
    QString icon_;
    QColor color_;
    MixRuleKind rule_;
    QString genreKeyword_;
    std::optional<int> decadeStart_;
};

// The 38 definitions in the order of the mixes on the home page.
APP_EXPORT const QList<MixDefinition>& mixDefinitions();

} // namespace app
