#pragma once

#include "app_export.h"

#include "ui/page_frame.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <functional>

class QVBoxLayout;
class QToolButton;

namespace app {

class SyncPageState;
struct EqualizerSettings;
struct SpeakingModeSettings;

// "<preset> aktiv · Vorverstärkung +0.0 dB" when on, else the note that the preset is kept.
APP_EXPORT QString equalizerSummary(const EqualizerSettings& settings);
APP_EXPORT QString crossfadeSubtitle(int seconds);
// The label of the level row for audio of other programs.
APP_EXPORT QString otherAudioLevelLabel(const SpeakingModeSettings& settings);

// Number of sections of the chooser, in its order.
inline constexpr int kSettingsSectionCount = 8;

// Page 5: the section chooser and, below it, the cards of the chosen section. Controls are
// refreshed from the state in place; only a change of section rebuilds the cards.
class APP_EXPORT SettingsPage : public PageFrame {
    Q_OBJECT
public:
    // A new folder check starts at the first refresh this long after the last one.
    static constexpr int kFolderRecheckMs = 2000;

    explicit SettingsPage(SyncPageState& page, QWidget* parent = nullptr);

    void refresh() override;

    // Last known reachability of a music folder; reachable until a check answered.
    bool folderReachable(const QString& folder) const { return reachable_.value(folder, true); }
    int shownSection() const { return builtSection_; }

private:
    void rebuildSection();
    void checkFolders();

    void buildMusicFolders(QVBoxLayout* column);
    void buildPlayCount(QVBoxLayout* column);
    void buildPlaybackTransitions(QVBoxLayout* column);
    void buildEqualizer(QVBoxLayout* column);
    void buildSpeakingMode(QVBoxLayout* column);
    void buildDetails(QVBoxLayout* column);
    // Adds a card of another part of the program; a slot stays empty while it has none.
    void addForeignCard(QVBoxLayout* column, const QString& slotName, QWidget* card);

    SyncPageState& page_;
    QList<QToolButton*> sectionChips_;
    QWidget* sectionBox_ = nullptr;
    int builtSection_ = -1;
    // Refreshers of the controls of the shown section.
    QList<std::function<void()>> refreshers_;

    QHash<QString, bool> reachable_;
    QSet<QString> checking_;
    QElapsedTimer sinceFolderCheck_;
};

} // namespace app
