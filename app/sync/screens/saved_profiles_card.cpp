/*
 * Shows the saved device profiles as clickable rows, where a click asks for that profile to be
 * activated. SavedProfilesBody::refresh() compares one key per profile and the phone's device id
 * with what it last showed: if they match, it only hands the rows fresh profile objects, otherwise
 * it replaces the rows. A click emits the row's signal, and the body passes the row's current
 * profile to activateSyncProfile(). Nothing here listens for page changes, so new state shows only
 * after a call of refresh().
 */
#include "sync/screens/saved_profiles_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/page_frame.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

SavedProfileRow::SavedProfileRow(const SyncProfile& profile, bool connected, QWidget* parent)
    : QFrame(parent), profile_(profile), connected_(connected)
{
    setObjectName(u"savedProfileRow"_s);
    setCursor(Qt::PointingHandCursor);
    const ThemeColors& colors = themeColors();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 8);
    row->setSpacing(12);
    // The icon font has no outlined phone: the connected one is drawn strong, the others dimmed.
    row->addWidget(iconLabel(u"smartphone"_s, 24, connected ? colors.primary : withAlpha(colors.onSurfaceVariant, 0.6),
                             this),
                   0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new ElidedLabel(profile.name(), themeFont(TextRole::BodyLarge), 1, colors.onSurface, this);
    title_->setObjectName(u"savedProfileTitle"_s);
    // An inactive profile with three sources gives "3 Quellen · bereit"; the last address follows
    // only when there is one.
    QString subtitle = QString::number(profile.sources().size()) + u" Quellen · "_s
        + (profile.isActive() ? u"aktiv"_s : u"bereit"_s);
    if (!profile.lastAddress().isEmpty())
        subtitle += u" · zuletzt "_s + profile.lastAddress();
    subtitle_ = new ElidedLabel(subtitle, themeFont(TextRole::BodySmall), 1, colors.onSurfaceVariant, this);
    subtitle_->setObjectName(u"savedProfileSubtitle"_s);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(6);
    // Active and connected are independent, so a row can have both chips, one or none, with
    // "Aktiv" first.
    if (profile.isActive())
        chips_.append(u"Aktiv"_s);
    if (connected)
        chips_.append(u"Verbunden"_s);
    for (const QString& text : std::as_const(chips_)) {
        // The icon is picked by the chip's text, so this literal must match the one appended
        // above.
        auto* chip = new Chip(text == u"Aktiv"_s ? u"check_circle"_s : u"link"_s, text, this);
        chip->setObjectName(u"savedProfileChip"_s);
        chipRow->addWidget(chip);
    }
    row->addLayout(chipRow);
}

QString SavedProfileRow::title() const { return title_->text(); }
QString SavedProfileRow::subtitle() const { return subtitle_->text(); }

// Works like a button: only the left button counts, and only when released inside the row, so
// dragging off the row cancels the click. The signal comes last because it may lead to a refresh
// that replaces this row.
void SavedProfileRow::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

SavedProfilesBody::SavedProfilesBody(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    empty_ = new QLabel(u"Noch keine Geräteprofile gespeichert."_s, this);
    empty_->setObjectName(u"savedProfilesEmpty"_s);
    empty_->setTextFormat(Qt::PlainText);
    layout->addWidget(empty_);
    list_ = new QVBoxLayout;
    list_->setSpacing(0);
    layout->addLayout(list_);
    refresh();
}

// isVisibleTo() tells whether the label would be visible if this widget were, so the answer also
// holds while the page isn't on screen; isVisible() would then be false.
QString SavedProfilesBody::emptyText() const { return empty_->isVisibleTo(this) ? empty_->text() : QString(); }

void SavedProfilesBody::refresh()
{
    const SyncState& sync = page_.sync();
    const QList<SyncProfile>& profiles = sync.deviceProfiles.syncProfiles;
    // What the rows show; a change elsewhere in a profile (its history, its rules) keeps them.
    QStringList keys;
    // The device id belongs in the key because it decides whether a row counts as connected, and
    // the active flag because it changes the subtitle and a chip.
    keys.reserve(profiles.size());
    for (const SyncProfile& profile : profiles)
        keys.append(profile.profileId() + u'\t' + profile.deviceId() + u'\t' + profile.name() + u'\t'
                    + QString::number(profile.sources().size()) + u'\t' + profile.lastAddress()
                    + (profile.isActive() ? u"\t1"_s : u"\t0"_s));
    // builtOnce_ forces the first run through, since with no profiles and no device the empty
    // start values would already match. Equal keys also mean as many rows as profiles, so one
    // index fits both lists.
    if (builtOnce_ && shownDevice_ == sync.phoneDeviceId && shownKeys_ == keys) {
        // The rows keep the profile a click activates up to date.
        for (qsizetype i = 0; i < rows_.size(); ++i)
            rows_[i]->setProfile(profiles[i]);
        return;
    }
    builtOnce_ = true;
    shownKeys_ = keys;
    shownDevice_ = sync.phoneDeviceId;
    // Later: the click that led here may still be on a row's stack.
    for (QWidget* widget : std::as_const(built_)) {
        // Hidden at once, because the old row would otherwise stay visible beside the new ones
        // until the event loop deletes it.
        widget->hide();
        widget->deleteLater();
    }
    // Both lists are emptied together, so no pointer to a widget awaiting deletion remains: built_
    // holds rows and separator lines, rows_ only the rows. The layout needs no clearing by hand,
    // as a deleted widget drops out of it.
    built_.clear();
    rows_.clear();
    empty_->setVisible(profiles.isEmpty());
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        // Lines go only between rows: three profiles get two lines, a single one gets none.
        if (i > 0) {
            auto* line = new QFrame(this);
            line->setFixedHeight(1);
            line->setStyleSheet(u"background: rgba(255, 255, 255, 20);"_s);
            list_->addWidget(line);
            built_.append(line);
        }
        const SyncProfile& profile = profiles[i];
        // Without the test for an empty id, a profile that has no device id would count as
        // connected whenever the phone's id is empty.
        auto* row = new SavedProfileRow(profile, !sync.phoneDeviceId.isEmpty() && profile.deviceId() == sync.phoneDeviceId,
                                        this);
        // The profile is read from the row at click time, so a click uses what the last
        // setProfile() handed over and not the state at the time the row was built.
        connect(row, &SavedProfileRow::clicked, this,
                [this, row] { detach(page_.sync().deviceProfiles.activateSyncProfile(row->profile())); });
        list_->addWidget(row);
        built_.append(row);
        rows_.append(row);
    }
}

SavedProfilesCard::SavedProfilesCard(PageContext& page, QWidget* parent) : QWidget(parent)
{
    setObjectName(u"savedProfilesCard"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    body_ = new SavedProfilesBody(page);
    layout->addWidget(new Card(u"devices"_s, u"Gespeicherte Handy- und Sync-Profile"_s,
                               u"Die Gerätekennung findet das Handy; pro Handy kannst du mehrere getrennte "
                               "Musik-Profile aktivieren."_s,
                               body_, this));
}

} // namespace app

#include "moc_saved_profiles_card.cpp"
