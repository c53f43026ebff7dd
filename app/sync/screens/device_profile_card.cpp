/*
 * Shows a phone's stored sync profile as a card of controls and passes the user's changes on to
 * the sync state. The constructor builds the controls once; refresh() then writes the stored
 * values into them and enables, disables or hides them. Handlers that act on a profile ask
 * managed() for it at the moment of the click and hand the resulting call to detach() without
 * reading anything back. The card subscribes to no state change, so new values appear when
 * refresh() is called again. Sliders also signal moves made by code, so refreshing_ mutes them
 * during a refresh.
 */
#include "sync/screens/device_profile_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "sync/run/storage_rules.h"
#include "sync/screens/sync_history_panel.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/screens/sync_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/flow_box.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/segmented_control.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// 1024 * 1024 * 1024 bytes. The texts of this card say GB but count in this unit.
constexpr qint64 kGibibyte = 1073741824;
// Right end of the reserve slider. It limits only the slider: a larger stored reserve keeps its
// true figure in the labels.
constexpr int kMaxReserveGigabytes = 20;

// Plain text format keeps names or texts with angle brackets from being read as markup. Colour and
// font are taken from the theme once, when the label is built.
QLabel* bodyText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(themeFont(TextRole::BodyMedium));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
    label->setPalette(p);
    return label;
}

QLabel* sectionTitle(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(themeFont(TextRole::TitleSmall));
    return label;
}

// The colours are baked into the style sheet when the button is built. The disabled colours need
// HexArgb, because QColor::name() without it drops the alpha and would paint them fully opaque.
QPushButton* tonalButton(const QString& iconName, const QString& text, QWidget* parent)
{
    const ThemeColors& colors = themeColors();
    auto* button = new QPushButton(icon(iconName, 18, colors.onSecondaryContainer), literalButtonText(text), parent);
    button->setStyleSheet(u"QPushButton { background: %1; color: %2; border-radius: 6px; padding: 8px 16px; } "
                          "QPushButton:disabled { background: %3; color: %4; }"_s.arg(
                              colors.secondaryContainer.name(), colors.onSecondaryContainer.name(),
                              withAlpha(colors.onSurface, 0.12).name(QColor::HexArgb),
                              withAlpha(colors.onSurface, 0.38).name(QColor::HexArgb)));
    return button;
}

// A drop-down with its caption above it.
QComboBox* labelledChoice(const QString& caption, const QString& objectName, QVBoxLayout* into, QWidget* parent)
{
    auto* box = new QVBoxLayout;
    box->setSpacing(4);
    auto* label = bodyText(caption, parent);
    label->setFont(themeFont(TextRole::BodySmall));
    box->addWidget(label);
    auto* choice = new QComboBox(parent);
    choice->setObjectName(objectName);
    choice->setAccessibleName(caption);
    choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    label->setBuddy(choice);
    box->addWidget(choice, 0, Qt::AlignLeft);
    into->addLayout(box);
    return choice;
}

// Hands back two widgets: the slider as the result and its value label through the reference to a
// pointer, so the caller's member is set by this call. The label starts empty and is filled by
// refresh().
QSlider* sliderRow(const QString& iconName, int minimum, int maximum, int valueWidth, QLabel*& value,
                   QVBoxLayout* into, QWidget* parent)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(iconLabel(iconName, 20, themeColors().primary, parent));
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(minimum, maximum);
    slider->setSingleStep(1);
    // Qt's default page step is 10, which would jump half of a 0 to 20 range on one click in the
    // groove.
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::NoTicks);
    row->addWidget(slider, 1);
    value = new QLabel(parent);
    value->setTextFormat(Qt::PlainText);
    // A fixed width keeps the slider's length steady when the text grows, for example from "9 GB"
    // to "10 GB" in the middle of a drag.
    value->setFixedWidth(valueWidth);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(value);
    into->addLayout(row);
    return slider;
}

// Leaves the label alone when nothing changed, so a repeated refresh causes no needless write.
void setTextIfDiffers(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

// Compares in the converted form, because that is what the button holds. Comparing with the raw
// text would report a difference on each refresh whenever literalButtonText() alters the text.
void setButtonText(QPushButton* button, const QString& text)
{
    const QString literal = literalButtonText(text);
    if (button->text() != literal)
        button->setText(literal);
}

// Selects the entry whose item data equals the value. findData() gives -1 for a value without an
// entry, and the box then keeps its selection. setCurrentIndex() does not emit activated, so the
// handlers of these boxes stay quiet.
void selectData(QComboBox* box, int value)
{
    const int index = box->findData(value);
    if (index >= 0 && box->currentIndex() != index)
        box->setCurrentIndex(index);
}

} // namespace

// Rounds to the nearest whole unit without a limit: 1.5 GiB (1610612736 bytes) gives 2, 500 MiB
// gives 0 and 30 GiB gives 30.
qint64 DeviceProfileCard::reserveGigabytes(qint64 bytes)
{
    return qint64(std::llround(double(bytes) / double(kGibibyte)));
}

// Rounds like reserveGigabytes() but clamps first, so 30 GiB lands on 20 and a negative amount on
// 0. The two results can therefore differ for the same reserve.
int DeviceProfileCard::reserveSliderPosition(qint64 bytes)
{
    const double gigabytes = std::clamp(double(bytes) / double(kGibibyte), 0.0, double(kMaxReserveGigabytes));
    return int(std::lround(gigabytes));
}

// The order matters: buildBody() needs body_, and refresh() needs card_ and all the controls, so
// it comes last. The title and the blank subtitle given to the card are placeholders that
// refresh() overwrites before the constructor returns.
DeviceProfileCard::DeviceProfileCard(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
{
    setObjectName(u"deviceProfileCard"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    noProfile_ = bodyText(u"Verbinde ein Handy, um dessen Musikquellen dauerhaft zu verwalten."_s, content);
    noProfile_->setObjectName(u"noManagedProfile"_s);
    contentLayout->addWidget(noProfile_);
    body_ = new QWidget(content);
    body_->setObjectName(u"managedProfileBody"_s);
    contentLayout->addWidget(body_);
    buildBody();
    card_ = new Card(u"badge"_s, u"Geräteprofile"_s, u" "_s, content, this);
    outer->addWidget(card_);
    refresh();
}

// Runs once, from the constructor. Texts that depend on the profile are left empty here and filled
// by refresh(). The lambdas capture only this and no profile, so they work on the profile that is
// managed when the user clicks, not on the one from build time.
void DeviceProfileCard::buildBody()
{
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QWidget* b = body_;

    // Chips and the button row wrap: a phone's long name or a narrow window never widens
    // the page.
    auto* chips = new FlowBox(b);
    nameChip_ = new SyncChip(u"smartphone"_s, QString(), b);
    nameChip_->setObjectName(u"profileNameChip"_s);
    sourcesChip_ = new SyncChip(u"folder_copy"_s, QString(), b);
    sourcesChip_->setObjectName(u"profileSourcesChip"_s);
    // Both chips are built, and refresh() shows exactly one of them, depending on whether the
    // profile holds a trust token.
    trustedChip_ = new SyncChip(u"verified_user"_s, u"Dieser PC ist freigegeben"_s, b);
    trustedChip_->setObjectName(u"profileTrustChip"_s);
    pinChip_ = new SyncChip(u"password"_s, u"PIN beim Verbinden erforderlich"_s, b);
    pinChip_->setObjectName(u"profilePinChip"_s);
    for (SyncChip* chip : {nameChip_, sourcesChip_, trustedChip_, pinChip_})
        chips->add(chip);
    column->addWidget(chips);

    column->addSpacing(6);
    column->addWidget(sectionTitle(u"Sync-Profil"_s, b));
    column->addWidget(bodyText(u"Ein Handy kann mehrere getrennte Musik-Auswahlen besitzen, etwa „Vollständig“, "
                               "„Auto“ oder „Urlaub“. Das aktive Profil bestimmt die nächste Synchronisierung."_s,
                               b));
    profileChoice_ = labelledChoice(u"Aktiv verwendetes Profil"_s, u"activeProfileChoice"_s, column, b);
    // activated fires for a user's pick and not for changes made by code, so
    // refreshProfileChoice() can clear and refill the box without activating a profile. It also
    // fires when the current entry is picked again, which the id comparison filters out.
    connect(profileChoice_, &QComboBox::activated, this, [this](int index) {
        const QString id = profileChoice_->itemData(index).toString();
        const std::optional<SyncProfile> current = managed();
        if (!current || id == current->profileId())
            return;
        // The entry carries only the id, so the profile is looked up in the current list. If it is
        // gone since the box was filled, the loop ends and nothing is activated.
        for (const SyncProfile& profile : std::as_const(page_.sync().deviceProfiles.syncProfiles)) {
            if (profile.profileId() == id) {
                detach(page_.sync().deviceProfiles.activateSyncProfile(profile));
                return;
            }
        }
    });
    auto* profileButtons = new QHBoxLayout;
    profileButtons->setSpacing(10);
    variant_ = outlinedButton(u"content_copy"_s, u"Weiteres Profil aus diesem erstellen"_s, b);
    variant_->setObjectName(u"profileVariantButton"_s);
    connect(variant_, &QPushButton::clicked, this, [this] {
        if (const std::optional<SyncProfile> profile = managed())
            detach(page_.sync().deviceProfiles.createSyncProfileVariant(*profile));
    });
    // Hidden by refreshProfileChoice() while the phone has only one profile.
    delete_ = outlinedButton(u"delete"_s, u"Dieses Profil löschen"_s, b);
    delete_->setObjectName(u"profileDeleteButton"_s);
    connect(delete_, &QPushButton::clicked, this, [this] {
        if (const std::optional<SyncProfile> profile = managed())
            detach(page_.sync().deviceProfiles.deleteSyncProfile(*profile));
    });
    profileButtons->addWidget(variant_);
    profileButtons->addWidget(delete_);
    profileButtons->addStretch(1);
    column->addLayout(profileButtons);

    column->addSpacing(6);
    column->addWidget(sectionTitle(u"Speicher & Priorität"_s, b));
    freeStorage_ = bodyText(QString(), b);
    freeStorage_->setObjectName(u"freeStorageText"_s);
    column->addWidget(freeStorage_);
    reserve_ = sliderRow(u"sd_storage"_s, 0, kMaxReserveGigabytes, 78, reserveValue_, column, b);
    reserve_->setObjectName(u"reserveSlider"_s);
    reserveValue_->setObjectName(u"reserveValue"_s);
    // valueChanged reports a drag, a key press and a setValue() from refresh() alike; setReserve()
    // tells them apart by refreshing_.
    connect(reserve_, &QSlider::valueChanged, this, &DeviceProfileCard::setReserve);
    priority_ = labelledChoice(u"Bei knappem Speicher zuerst übertragen"_s, u"priorityChoice"_s, column, b);
    // The enum is stored as int because selectData() searches for an int. An entry added without
    // such data would not be found when the stored value is shown.
    priority_->addItem(u"Profil-Reihenfolge"_s, int(SyncPriority::sourceOrder));
    priority_->addItem(u"Höchste Bewertung"_s, int(SyncPriority::rating));
    priority_->addItem(u"Zuletzt gehört"_s, int(SyncPriority::recentlyPlayed));
    priority_->addItem(u"Ausgewählte Playlists"_s, int(SyncPriority::playlists));
    connect(priority_, &QComboBox::activated, this, [this](int index) {
        const auto chosen = SyncPriority(priority_->itemData(index).toInt());
        const std::optional<SyncProfile> profile = managed();
        if (!profile || profile->syncPriority() == chosen)
            return;
        // Only the priority is filled in. The reserve stays unset in the change, just as
        // setReserve() leaves the priority unset.
        StorageRulesChange change;
        change.priority = chosen;
        detach(setStorageRules(page_, *profile, change));
    });
    // Its text depends on how many playlists are chosen, and it is visible only while the priority
    // is set to playlists; refresh() takes care of both.
    priorityPlaylists_ = outlinedButton(u"playlist_add_check"_s, QString(), b);
    priorityPlaylists_->setObjectName(u"priorityPlaylistsButton"_s);
    connect(priorityPlaylists_, &QPushButton::clicked, this, [this] {
        if (const std::optional<SyncProfile> profile = managed())
            detach(choosePriorityPlaylists(page_, *profile));
    });
    column->addWidget(priorityPlaylists_, 0, Qt::AlignLeft);

    column->addSpacing(6);
    column->addWidget(sectionTitle(u"Handy aufräumen"_s, b));
    column->addWidget(bodyText(u"Finde PC-Sync-Songs auf dem Handy, die nicht mehr zu diesem Profil gehören. Du "
                               "erhältst vor dem Löschen immer eine vollständige Vorschau und bestätigst die Auswahl "
                               "zweimal."_s,
                               b));
    cleanup_ = outlinedButton(u"cleaning_services"_s, u"Alte PC-Sync-Songs prüfen"_s, b);
    cleanup_->setObjectName(u"cleanupButton"_s);
    // The button is enabled only with a connected phone, no running work and no refusal for this
    // profile; refresh() checks all three.
    connect(cleanup_, &QPushButton::clicked, this, [this] {
        if (const std::optional<SyncProfile> profile = managed())
            detach(page_.sync().previewAndCleanPhone(*profile));
    });
    column->addWidget(cleanup_, 0, Qt::AlignLeft);

    column->addSpacing(6);
    column->addWidget(sectionTitle(u"Automatischer WLAN-Sync"_s, b));
    autoText_ = bodyText(QString(), b);
    autoText_->setObjectName(u"autoSyncText"_s);
    column->addWidget(autoText_);
    autoMode_ = labelledChoice(u"Verhalten beim Finden"_s, u"autoSyncChoice"_s, column, b);
    autoMode_->addItem(u"Aus – nur manuell verbinden"_s, int(AutoSyncMode::off));
    autoMode_->addItem(u"Vorschau vorbereiten"_s, int(AutoSyncMode::preview));
    autoMode_->addItem(u"Bei jedem Fund nachfragen"_s, int(AutoSyncMode::ask));
    autoMode_->addItem(u"Direkt im Hintergrund synchronisieren"_s, int(AutoSyncMode::automatic));
    // Picking the mode that is already stored returns early, so no write is started for it.
    connect(autoMode_, &QComboBox::activated, this, [this](int index) {
        const auto chosen = AutoSyncMode(autoMode_->itemData(index).toInt());
        const std::optional<SyncProfile> profile = managed();
        if (!profile || profile->autoSyncMode() == chosen)
            return;
        detach(page_.sync().setAutoSyncMode(*profile, chosen));
    });
    resetTrust_ = outlinedButton(u"restart_alt"_s, u"PC-Freigabe zurücksetzen"_s, b);
    resetTrust_->setObjectName(u"resetTrustButton"_s);
    connect(resetTrust_, &QPushButton::clicked, this, [this] {
        if (const std::optional<SyncProfile> profile = managed())
            detach(page_.sync().resetProfileTrust(*profile));
    });
    column->addWidget(resetTrust_, 0, Qt::AlignLeft);

    column->addSpacing(6);
    column->addWidget(sectionTitle(u"Sync-Master"_s, b));
    masterText_ = bodyText(QString(), b);
    masterText_->setObjectName(u"masterText"_s);
    column->addWidget(masterText_);
    // The order of the segments carries meaning: index 0 is the PC and index 1 the phone. The
    // handler below and the selection in refresh() both rely on it, so swapping the labels would
    // reverse the master.
    master_ = new SegmentedControl({u"PC"_s, u"Handy"_s}, b);
    master_->setObjectName(u"masterSelector"_s);
    master_->segment(0)->setIcon(icon(u"computer"_s, 18, themeColors().primary));
    master_->segment(1)->setIcon(icon(u"smartphone"_s, 18, themeColors().primary));
    connect(master_, &SegmentedControl::segmentChosen, this, [this](int index) {
        if (const std::optional<SyncProfile> profile = managed())
            detach(page_.sync().setPlayCountMaster(*profile, index == 1));
    });
    column->addWidget(master_, 0, Qt::AlignLeft);

    column->addSpacing(6);
    column->addWidget(sectionTitle(u"Parallele Übertragung"_s, b));
    parallelText_ = bodyText(QString(), b);
    parallelText_->setObjectName(u"parallelText"_s);
    column->addWidget(parallelText_);
    parallel_ = sliderRow(u"speed"_s, SyncProfile::kMinParallelTransfers, SyncProfile::kMaxParallelTransfers, 88,
                          parallelValue_, column, b);
    parallel_->setObjectName(u"parallelSlider"_s);
    parallelValue_->setObjectName(u"parallelValue"_s);
    // Connected only after sliderRow() has set the range. Setting a range can push the value up to
    // the minimum and emit valueChanged, and at this point that signal reaches no handler.
    connect(parallel_, &QSlider::valueChanged, this, &DeviceProfileCard::setParallel);

    auto* actions = new FlowBox(b, 10);
    rename_ = outlinedButton(u"edit"_s, u"Profil umbenennen"_s, b);
    rename_->setObjectName(u"renameProfileButton"_s);
    // Unlike its neighbours that pass on the managed profile, this call names none; the callee
    // picks the active one.
    connect(rename_, &QPushButton::clicked, this,
            [this] { detach(page_.sync().deviceProfiles.renameActiveProfile()); });
    reload_ = tonalButton(u"refresh"_s, u"Quellen erneut laden"_s, b);
    reload_->setObjectName(u"reloadSourcesButton"_s);
    connect(reload_, &QPushButton::clicked, this, [this] {
        if (const std::optional<SyncProfile> profile = managed())
            detach(page_.sync().loadProfileSources(*profile));
    });
    phoneSync_ = tonalButton(u"sync_alt"_s, u"Handy-Abgleich"_s, b);
    phoneSync_->setObjectName(u"phoneChangesButton"_s);
    connect(phoneSync_, &QPushButton::clicked, this, [this] { detach(page_.sync().syncChangesFromPhone()); });
    library_ = outlinedButton(u"library_add"_s, u"Mediathek-Auswahl ändern"_s, b);
    library_->setObjectName(u"librarySelectionButton"_s);
    connect(library_, &QPushButton::clicked, this,
            [this] { detach(page_.sync().addFromMusicLibrary(LibrarySyncSourceKind::all)); });
    for (QPushButton* button : {rename_, reload_, phoneSync_, library_})
        actions->add(button);
    column->addWidget(actions);

    // The column's own spacing of 10 is added to this, so 16 - 10 = 6 extra pixels make a gap of
    // 16, the same as above the section titles.
    column->addSpacing(16 - column->spacing());
    history_ = new SyncHistoryPanel(page_, b);
    column->addWidget(history_);
}

// Asks anew on each call and returns a copy, or an empty optional when there is no profile to
// manage. Callers must test it before use.
std::optional<SyncProfile> DeviceProfileCard::managed() const
{
    return page_.sync().deviceProfiles.profileForManagement();
}

// Turns a slider position into bytes and stores it: position 5 becomes 5368709120. QSlider tracks
// by default, so one drag calls this for each position it passes.
void DeviceProfileCard::setReserve(int value)
{
    // Without this check a refresh would write rounded values back. A stored 1.5 GiB moves the
    // slider to 2, and that move would then replace the reserve with 2 GiB.
    if (refreshing_)
        return;
    const std::optional<SyncProfile> profile = managed();
    // refresh() disables the slider during a run, but a run may have started since the last
    // refresh, so the state is asked again.
    if (!profile || page_.sync().syncRunning)
        return;
    StorageRulesChange change;
    change.minimumFreeStorageBytes = qint64(value) * kGibibyte;
    if (*change.minimumFreeStorageBytes == profile->minimumFreeStorageBytes())
        return;
    detach(setStorageRules(page_, *profile, change));
}

// Same guards as setReserve(), but the value needs no conversion and is already within the
// slider's range. No comparison with the stored count is made, as valueChanged fires only when the
// position changes.
void DeviceProfileCard::setParallel(int value)
{
    if (refreshing_)
        return;
    const std::optional<SyncProfile> profile = managed();
    if (!profile || page_.sync().syncRunning)
        return;
    detach(page_.sync().setParallelTransfers(*profile, value));
}

// Rebuilds the drop-down only when something it shows has changed, so an ordinary refresh does not
// empty a list the user may have open.
void DeviceProfileCard::refreshProfileChoice(const SyncProfile& profile)
{
    const QList<SyncProfile> forDevice = page_.sync().deviceProfiles.profilesForDevice(profile.deviceId());
    // The key joins the managed id with id, name and active flag of each profile. For managed
    // profile a it could read "a", newline, "a, Auto, 1", newline, "b, Urlaub, 0", with tabs in
    // place of the commas. The leading id makes a switch of the managed profile count as a change,
    // even if the list stays the same.
    QString key = profile.profileId();
    for (const SyncProfile& p : forDevice)
        key += u'\n' + p.profileId() + u'\t' + p.name() + (p.isActive() ? u"\t1"_s : u"\t0"_s);
    if (key != profileChoiceKey_) {
        profileChoiceKey_ = key;
        profileChoice_->clear();
        for (const SyncProfile& p : forDevice)
            profileChoice_->addItem(p.isActive() ? p.name() + u" · aktiv"_s : p.name(), p.profileId());
        // After clear() and the refill the box stands on its first entry, so the managed profile
        // has to be selected again. If it is missing from the list, findData() gives -1 and the
        // box shows no selection.
        profileChoice_->setCurrentIndex(profileChoice_->findData(profile.profileId()));
    }
    // Outside the key check, so it is applied on each refresh. With a single profile there is no
    // way to delete it from this card.
    delete_->setVisible(forDevice.size() >= 2);
}

// Can be called repeatedly. Without a profile it swaps the body for the hint and returns, leaving
// the hidden controls with their old values; the next call with a profile overwrites them.
void DeviceProfileCard::refresh()
{
    const SyncState& sync = page_.sync();
    const std::optional<SyncProfile> profile = managed();
    if (!profile) {
        setCardTexts(*card_, u"Geräteprofile"_s,
                     u"Sobald ein Handy verbunden ist, wird ein dauerhaftes Profil für dieses Gerät angelegt."_s);
        noProfile_->show();
        body_->hide();
        return;
    }
    setCardTexts(*card_, u"Aktives Geräteprofil"_s,
                 u"Das Profil wird über die feste Gerätekennung deines Handys erkannt – auch wenn sich die "
                 "WLAN-Adresse ändert."_s);
    noProfile_->hide();
    body_->show();
    // Set only after the early return above and cleared on the last line. A new return between the
    // two would leave it set, and both sliders would then ignore the user until a later refresh
    // runs through.
    refreshing_ = true;
    const bool running = sync.syncRunning;
    // Stricter than not running: switching, copying or deleting a profile and cleaning the phone
    // also wait until the phone is not busy. The other controls are blocked only by a run.
    const bool idle = !running && !sync.phoneBusy;
    const bool trusted = !profile->trustedToken().isEmpty();

    nameChip_->setText(profile->name());
    sourcesChip_->setText(QString::number(profile->sources().size()) + u" Quellen gespeichert"_s);
    trustedChip_->setVisible(trusted);
    pinChip_->setVisible(!trusted);

    refreshProfileChoice(*profile);
    profileChoice_->setEnabled(idle);
    variant_->setEnabled(idle);
    delete_->setEnabled(idle);

    // Tests whether an amount has been reported, not whether it is above zero; a reported 0 bytes
    // is still shown as an amount.
    setTextIfDiffers(freeStorage_, sync.freeStorageBytes
                                       ? u"Zuletzt gemeldeter freier Speicher: "_s
                                             + formatBytes(*sync.freeStorageBytes) + u"."_s
                                       : u"Die freie Speichermenge wird beim nächsten Abgleich direkt vom Handy "
                                         "abgefragt."_s);
    const qint64 reserveBytes = profile->minimumFreeStorageBytes();
    // The label uses the unclamped figure and the slider the clamped one. A reserve of 30 GiB
    // reads "30 GB" while the handle stands at 20.
    const QString gigabytes = QString::number(reserveGigabytes(reserveBytes));
    if (reserve_->value() != reserveSliderPosition(reserveBytes))
        reserve_->setValue(reserveSliderPosition(reserveBytes));
    const QString reserveLabel = gigabytes + u" GB frei halten"_s;
    // The tooltip and the accessible name are set together, so comparing the tooltip is enough to
    // know that both are current.
    if (reserve_->toolTip() != reserveLabel) {
        reserve_->setToolTip(reserveLabel);
        reserve_->setAccessibleName(reserveLabel);
    }
    setTextIfDiffers(reserveValue_, gigabytes + u" GB"_s);
    reserve_->setEnabled(!running);
    selectData(priority_, int(profile->syncPriority()));
    priority_->setEnabled(!running);
    const bool byPlaylists = profile->syncPriority() == SyncPriority::playlists;
    priorityPlaylists_->setVisible(byPlaylists);
    setButtonText(priorityPlaylists_, profile->priorityPlaylistIds().isEmpty()
                                          ? u"Priorisierte Playlists auswählen"_s
                                          : QString::number(profile->priorityPlaylistIds().size())
                                                + u" priorisierte Playlist(s) auswählen"_s);
    priorityPlaylists_->setEnabled(!running);

    // Only the connected phone's own profile: its keep list is what that phone keeps.
    const QString cleanupRefusal = sync.phoneConnected ? sync.phoneCleanup.cleanupRefusal(*profile) : QString();
    // The connection has to be tested here as well: without a phone the refusal text is empty too,
    // and an empty refusal alone would enable the button.
    cleanup_->setEnabled(sync.phoneConnected && idle && cleanupRefusal.isEmpty());
    // The refusal doubles as the tooltip and tells the user why the button is disabled. An empty
    // text removes the tooltip again.
    if (cleanup_->toolTip() != cleanupRefusal)
        cleanup_->setToolTip(cleanupRefusal);

    setTextIfDiffers(autoText_, trusted ? u"Wenn beide Apps geöffnet und im gleichen WLAN sind, wird dieses vertraute "
                                          "Handy automatisch gefunden."_s
                                        : u"Aktiviere zuerst die PC-Freigabe am Handy. Danach können sich beide "
                                          "geöffneten Apps im gleichen WLAN ohne PIN finden."_s);
    selectData(autoMode_, int(profile->autoSyncMode()));
    // Without trust the box is disabled but still shows the stored mode, which selectData() has
    // just selected.
    autoMode_->setEnabled(trusted && !running);
    resetTrust_->setVisible(trusted);
    resetTrust_->setEnabled(!running);

    const bool phoneMaster = profile->phoneIsPlayCountMaster();
    setTextIfDiffers(masterText_, phoneMaster ? u"Das Handy ist verbindlich: Metadaten, Bewertungen, Playlists und "
                                                "Wiedergaben werden vom Handy übernommen."_s
                                              : u"Der PC ist verbindlich: Metadaten, Bewertungen, Playlists und "
                                                "Wiedergaben werden vom PC übernommen."_s);
    if (master_->selectedIndex() != (phoneMaster ? 1 : 0))
        master_->setSelectedIndex(phoneMaster ? 1 : 0);
    master_->setEnabled(!running);

    // The texts show the stored count as it is, while the slider shows the nearest position it can
    // reach.
    const qint64 parallel = profile->parallelTransfers();
    setTextIfDiffers(parallelText_, u"Bis zu "_s + QString::number(parallel)
                                        + u" Dateien werden gleichzeitig über WLAN übertragen. Das Handy übernimmt sie "
                                          "danach weiterhin einzeln und sicher in die Mediathek."_s);
    // Clamping happens in 64 bits before the cast to int, so a very large stored count ends at the
    // maximum instead of wrapping to some other number.
    const int parallelPosition = int(std::clamp<qint64>(parallel, SyncProfile::kMinParallelTransfers,
                                                        SyncProfile::kMaxParallelTransfers));
    if (parallel_->value() != parallelPosition)
        parallel_->setValue(parallelPosition);
    const QString parallelLabel = QString::number(parallel) + u" gleichzeitig"_s;
    if (parallel_->toolTip() != parallelLabel) {
        parallel_->setToolTip(parallelLabel);
        parallel_->setAccessibleName(parallelLabel);
    }
    setTextIfDiffers(parallelValue_, parallelLabel);
    parallel_->setEnabled(!running);

    // These four depend on the run alone; a busy phone does not disable them.
    for (QPushButton* button : {rename_, reload_, phoneSync_, library_})
        button->setEnabled(!running);
    history_->refresh(*profile);
    refreshing_ = false;
}

} // namespace app

#include "moc_device_profile_card.cpp"
