/*
 * Builds the settings page: a row of section chips on top and, below it, the cards of the one
 * chosen section. A chip click only stores the index in the page state; refresh() compares it with
 * builtSection_ and either rebuilds the section or runs the refreshers that its cards registered.
 * Cards share the refreshers_ list, which is emptied on each rebuild, so it never mixes the
 * controls of two sections.
 */
#include "shell/settings_page.h"

#include "library/media_monkey/media_monkey_card.h"
#include "library/scan/music_folders_card.h"
#include "library/statistics/statistics_card.h"
#include "library/table/library_details_card.h"
#include "lighting/open_rgb_settings_card.h"
#include "maintenance/backup_card.h"
#include "maintenance/updates_card.h"
#include "network/connection_security_card.h"
#include "playback/equalizer/equalizer_card.h"
#include "playback/play_count_card.h"
#include "playback/playback_transitions_card.h"
#include "playback/speaking/speaking_mode_card.h"
#include "shell/sync_page_state.h"
#include "sync/screens/after_sync_card.h"
#include "sync/sync_state.h"
#include "tools/bpm/bpm_analysis_card.h"
#include "tools/metadata/metadata_enrichment_card.h"
#include "tools/tool_counts.h"
#include "ui/card.h"
#include "ui/flow_box.h"

#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <memory>

namespace app {

namespace {

struct SectionEntry {
    const char* label;
    const char* icon;
};

// The position of an entry is its section number, used for the chips, for page_.settingsSection
// and for the cases in rebuildSection(). Moving an entry means moving its case too: "Werkzeuge" is
// at index 2, so case 2 adds the tool cards. A missing entry would still compile and leave null
// texts.
constexpr std::array<SectionEntry, kSettingsSectionCount> kSections = {{
    {"Mediathek", "library_music"},
    {"Wiedergabe", "headphones"},
    {"Werkzeuge", "auto_fix_high"},
    {"Ansicht", "view_column"},
    {"Programm", "settings"},
    {"Statistiken", "insights"},
    {"Aktivitäten", "history"},
    {"Sicherung", "backup"},
}};

} // namespace

QWidget* SyncPageState::settingsPage() { return new SettingsPage(*this); }

SettingsPage::SettingsPage(SyncPageState& page, QWidget* parent)
    : PageFrame(new QWidget, parent), page_(page), folders_(new MusicFolderReachability(page, this))
{
    auto* main = new QVBoxLayout(content());
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* chips = new FlowBox;
    for (int index = 0; index < kSettingsSectionCount; ++index) {
        QToolButton* button = chip(utf8(kSections[index].icon), utf8(kSections[index].label), chips);
        button->setObjectName(QStringLiteral("sectionChip"));
        connect(button, &QToolButton::clicked, this, [this, button, index] {
            // A choice chip stays chosen when clicked again.
            setCheckedQuietly(button, true);
            // The index is captured by value, as the loop variable is gone when the click comes.
            // The cards change once refresh() sees the new number.
            page_.setState([this, index] { page_.settingsSection = index; });
        });
        chips->add(button);
        sectionChips_.append(button);
    }
    main->addWidget(new Card(QStringLiteral("tune"), QStringLiteral("Einstellungsbereich"),
                             QStringLiteral("Wähle einen Bereich, damit nur die dazugehörigen Optionen angezeigt werden."),
                             chips));
    // The stretch ends up last and pushes the content to the top; rebuildSection() inserts the
    // section before it.
    main->addStretch();
    folders_->check();
    // Builds the first section, because builtSection_ starts at -1 and so differs from a section
    // number such as 0.
    refresh();
}

void SettingsPage::refresh()
{
    // Sets the chips from the state as well, so a section chosen by other means than a click is
    // marked too.
    for (int index = 0; index < sectionChips_.size(); ++index)
        setCheckedQuietly(sectionChips_[index], index == page_.settingsSection);
    folders_->checkIfDue();
    if (page_.settingsSection != builtSection_) {
        rebuildSection();
        // rebuildSection() has already run the new refreshers, so running them again here would be
        // double work.
        return;
    }
    for (const auto& refresher : refreshers_)
        refresher();
}

void SettingsPage::rebuildSection()
{
    // The cast holds because the constructor installs a QVBoxLayout on content(); another layout
    // type there would break it.
    auto* main = static_cast<QVBoxLayout*>(content()->layout());
    if (sectionBox_) {
        sectionBox_->hide();
        sectionBox_->setParent(nullptr);
        // Detaching takes the old box out of the layout at once, while deletion waits for the
        // event loop, so a control of the old section whose signal led here is not destroyed
        // during its own call.
        sectionBox_->deleteLater();
    }
    // The old refreshers serve controls that are about to be deleted and must not run again.
    refreshers_.clear();
    QVBoxLayout* cards = nullptr;
    sectionBox_ = column(cards, 0);
    sectionBox_->setObjectName(QStringLiteral("settingsSection"));
    // Index 0 is the chooser card, so index 1 puts the section between it and the stretch.
    main->insertWidget(1, sectionBox_);
    builtSection_ = page_.settingsSection;
    switch (builtSection_) {
    case 0:
        addSettingsCard(cards, musicFoldersCard(page_, *folders_, refreshers_));
        break;
    case 1:
        addSettingsCard(cards, playCountCard(page_, refreshers_));
        addSettingsCard(cards, playbackTransitionsCard(page_, refreshers_));
        addSettingsCard(cards, equalizerCard(page_, refreshers_));
        addSettingsCard(cards, speakingModeCard(page_, refreshers_));
        break;
    case 2: {
        // Both tool cards show the same counts, taken once per refresh before either reads them.
        auto counts = std::make_shared<ToolCounts>();
        // Must be appended before the cards add theirs, since the list runs in order. The captured
        // shared pointer keeps the counts alive as long as this refresher is listed.
        refreshers_.append([this, counts] { counts->updateUnlessBothRun(page_.tools(), page_.library()); });
        addSettingsCard(cards, metadataEnrichmentCard(page_, counts, refreshers_));
        addSettingsCard(cards, bpmAnalysisCard(page_, counts, refreshers_));
        addSettingsCard(cards, mediaMonkeyCard(page_, refreshers_));
        break;
    }
    case 3:
        addSettingsCard(cards, libraryDetailsCard(page_, refreshers_));
        break;
    case 4:
        addSettingsCard(cards, updatesCard(page_, refreshers_));
        addSettingsCard(cards, afterSyncCard(page_, refreshers_));
        // Gets neither the state nor the list, so a refresh leaves this card alone.
        addSettingsCard(cards, connectionSecurityCard());
        addSettingsCard(cards, openRgbSettingsCard(page_, refreshers_));
        break;
    case 5:
        addSettingsCard(cards, statisticsCard(page_, refreshers_));
        break;
    case 6:
        addCardSlot(cards, QStringLiteral("activitySlot"), page_.sync().syncActivityContent());
        break;
    case 7:
        addSettingsCard(cards, backupSettingsCard(page_, refreshers_));
        break;
    // An unknown number gives an empty section; as builtSection_ already holds it, later refreshes
    // do not rebuild.
    default:
        break;
    }
    // First fill of the new controls from the state, in the order the cards registered.
    for (const auto& refresher : refreshers_)
        refresher();
}

// The named slot and its spacing are added even when card is null, so the slot can be found by its
// object name either way.
void SettingsPage::addCardSlot(QVBoxLayout* cards, const QString& slotName, QWidget* card)
{
    cards->addSpacing(18);
    QVBoxLayout* layout = nullptr;
    QWidget* slot = column(layout, 0);
    slot->setObjectName(slotName);
    if (card)
        layout->addWidget(card);
    cards->addWidget(slot);
}

} // namespace app

#include "moc_settings_page.cpp"
