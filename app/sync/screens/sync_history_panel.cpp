/*
 * Lists the past syncs of a device profile, shows the details of one and can run it again.
 * SyncHistoryPanel::refresh rebuilds the rows only when the profile or its history differs from
 * what is shown, but sets the repeat buttons on each call. The rows just emit signals, which the
 * panel turns into the details dialog or into repeatProfileSync. Both are coroutines that take
 * their data by value, because a rebuild may delete the row while they wait. The repeat activates
 * the profile, connects if needed, loads the sources, prepares the session and starts the sync,
 * and it checks between these steps whether going on still makes sense.
 */
#include "sync/screens/sync_history_panel.h"

#include "context/page_context.h"
#include "core/json/json_read.h"
#include "core/task.h"
#include "sync/sync_state.h"
#include "ui/dialog_actions.h"
#include "ui/elided_label.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace app {

namespace {

QLabel* plainLabel(const QString& text, TextRole role, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Qt's default would guess the format and render a title such as "<b>x</b>" as bold text
    // instead of showing it literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(themeFont(role));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(u"detailsDivider"_s);
    line->setFixedHeight(1);
    line->setStyleSheet(u"background: rgba(255, 255, 255, 20);"_s);
    return line;
}

} // namespace

QString syncResultLabel(const QString& result)
{
    if (result == u"completed"_s)
        return u"Abgeschlossen"_s;
    if (result == u"cancelled"_s)
        return u"Abgebrochen"_s;
    if (result == u"connectionLost"_s)
        return u"Verbindung verloren"_s;
    // Any other value, an empty one included, counts as ended with errors.
    return u"Mit Fehlern beendet"_s;
}

QString syncResultIcon(const QString& result)
{
    if (result == u"completed"_s)
        return u"check_circle"_s;
    if (result == u"cancelled"_s)
        return u"stop_circle"_s;
    // A lost connection has its own label but shares this icon with the errors.
    return u"error_outline"_s;
}

QString profileSourceKindLabel(ProfileSourceType type)
{
    switch (type) {
    case ProfileSourceType::song:
        return u"Einzelner Song"_s;
    case ProfileSourceType::folder:
        return u"Musikordner"_s;
    case ProfileSourceType::playlist:
        return u"Playlist-Datei"_s;
    case ProfileSourceType::libraryAll:
        return u"Mediathek: Alle Titel"_s;
    case ProfileSourceType::libraryArtist:
        return u"Mediathek: Interpret"_s;
    case ProfileSourceType::libraryAlbum:
        return u"Mediathek: Album"_s;
    case ProfileSourceType::libraryGenre:
        return u"Mediathek: Genre"_s;
    case ProfileSourceType::libraryFolder:
        return u"Mediathek: Ordner"_s;
    case ProfileSourceType::libraryComposer:
        return u"Mediathek: Komponist"_s;
    case ProfileSourceType::libraryYear:
        return u"Mediathek: Jahr"_s;
    case ProfileSourceType::libraryPublisher:
        return u"Mediathek: Verlag"_s;
    case ProfileSourceType::libraryRating:
        return u"Mediathek: Bewertung"_s;
    case ProfileSourceType::libraryPlaylist:
        return u"Mediathek: Playlist"_s;
    }
    // Reached only by a value outside the listed kinds. The switch has no default, so compilers
    // can warn when a new kind is left out.
    return QString();
}

QString syncHistoryRowTitle(const SyncHistoryEntry& entry)
{
    const std::optional<QDateTime> finished = json::parseIsoDateTime(entry.finishedAtIso);
    // The time is shown in the computer's zone: a finish at 14:07 UTC reads 15:07 at UTC+1. Text
    // that cannot be parsed still gives a row, with the result behind the substitute wording.
    const QString when = finished ? finished->toLocalTime().toString(u"dd.MM.yyyy · HH:mm"_s)
                                  : u"Unbekannter Zeitpunkt"_s;
    return when + u" · "_s + syncResultLabel(entry.result);
}

QString syncHistoryRowSubtitle(const SyncHistoryEntry& entry)
{
    // A finish before the start (a clock set back) counts as no time at all.
    const qint64 duration = std::max<qint64>(0, entry.durationMs());
    QString text = QString::number(entry.sentSongs) + u" gesendet · "_s + QString::number(entry.skippedSongs)
        + u" vorhanden · "_s + QString::number(entry.metadataUpdated) + u" Metadaten · "_s
        + QString::number(entry.playCountTracks) + u" Wiedergaben · "_s + QString::number(entry.playlists)
        + u" Playlists · "_s + formatDuration(std::chrono::milliseconds(duration));
    if (entry.transferredBytes >= 1) {
        text += u" · "_s + formatBytes(entry.transferredBytes);
        // Bytes per second from milliseconds: 6,000,000 bytes in 4,000 ms give 1,500,000. Working
        // in double keeps the factor of 1000 from overflowing. A duration of 0 gives rate 0
        // instead of a division by zero, and a rate below 1 leaves the bracket out.
        const qint64 rate = duration > 0 ? qint64(double(entry.transferredBytes) * 1000.0 / double(duration)) : 0;
        if (rate >= 1)
            text += u" ("_s + formatBytes(rate) + u"/s)"_s;
    }
    if (entry.errors >= 1)
        text += u" · "_s + QString::number(entry.errors) + u" Fehler"_s;
    if (!entry.transferredTitles.isEmpty())
        text += u" · Details antippen"_s;
    return text;
}

bool syncHistoryEntryHasDetails(const SyncHistoryEntry& entry)
{
    // Either list is enough. A source snapshot alone does not count, although the dialog lists the
    // sources when it opens. The hand cursor and the click both rely on this test, so they agree.
    return !entry.transferredTitles.isEmpty() || !entry.errorDetails.isEmpty();
}

SyncHistoryRow::SyncHistoryRow(const SyncHistoryEntry& entry, QWidget* parent) : QFrame(parent), entry_(entry)
{
    setObjectName(u"historyRow"_s);
    const ThemeColors& colors = themeColors();
    if (syncHistoryEntryHasDetails(entry_))
        setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 0, 4);
    row->setSpacing(12);
    const QColor iconColor = entry_.result == u"completed"_s ? colors.primary : colors.onSurfaceVariant;
    row->addWidget(iconLabel(syncResultIcon(entry_.result), 22, iconColor, this), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = new ElidedLabel(syncHistoryRowTitle(entry_), themeFont(TextRole::BodyLarge), 1, colors.onSurface, this);
    title_->setObjectName(u"historyRowTitle"_s);
    subtitle_ = new ElidedLabel(syncHistoryRowSubtitle(entry_), themeFont(TextRole::BodySmall), 2,
                                colors.onSurfaceVariant, this);
    subtitle_->setObjectName(u"historyRowSubtitle"_s);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);
    repeat_ = new QToolButton(this);
    repeat_->setObjectName(u"historyRepeatButton"_s);
    repeat_->setAutoRaise(true);
    repeat_->setIcon(icon(u"replay"_s, 20, colors.primary));
    repeat_->setToolTip(u"Diesen Profil-Sync wiederholen"_s);
    repeat_->setAccessibleName(u"Diesen Profil-Sync wiederholen"_s);
    // QToolButton consumes the click on the enabled button, so repeating does not also trigger the
    // row's opened signal.
    connect(repeat_, &QToolButton::clicked, this, &SyncHistoryRow::repeatClicked);
    row->addWidget(repeat_, 0, Qt::AlignVCenter);
}

QString SyncHistoryRow::title() const { return title_->text(); }
QString SyncHistoryRow::subtitle() const { return subtitle_->text(); }

void SyncHistoryRow::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    // Qt sends the release to the widget that got the press, even if the pointer has left it by
    // then. The check on the rectangle lets a person cancel by dragging off the row.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && syncHistoryEntryHasDetails(entry_))
        emit opened();
}

SyncHistoryPanel::SyncHistoryPanel(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
{
    setObjectName(u"syncHistoryPanel"_s);
    const ThemeColors& colors = themeColors();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(plainLabel(u"Sync-Verlauf"_s, TextRole::TitleSmall, colors.onSurface, this));
    layout->addSpacing(4);
    // Stays empty until the first refresh(), as the constructor has no profile to show yet.
    intro_ = plainLabel(QString(), TextRole::BodyMedium, colors.onSurfaceVariant, this);
    intro_->setObjectName(u"historyIntro"_s);
    layout->addWidget(intro_);
    rowBox_ = new QWidget(this);
    rowLayout_ = new QVBoxLayout(rowBox_);
    rowLayout_->setContentsMargins(0, 8, 0, 0);
    rowLayout_->setSpacing(0);
    layout->addWidget(rowBox_);
}

QString SyncHistoryPanel::introText() const { return intro_->text(); }

void SyncHistoryPanel::refresh(const SyncProfile& profile)
{
    // On the first call shown_ is empty, so this is false and the rows get built. Only the id and
    // the history count, because the rows show nothing else of the profile.
    const bool same = shown_ && shown_->profileId() == profile.profileId()
        && shown_->syncHistory() == profile.syncHistory();
    // Stored even when nothing is rebuilt: name, address or sources may have changed, and a repeat
    // reads them from shown_. It has to come after the comparison, which needs the old value.
    shown_ = profile;
    if (!same)
        rebuild(profile);
    const SyncState& sync = page_.sync();
    // Depends on the sync state and not on the profile, so it is applied on each call, to kept
    // rows as well.
    const bool repeatable = !sync.syncRunning && !sync.phoneBusy;
    for (SyncHistoryRow* row : std::as_const(rows_))
        row->repeatButton()->setEnabled(repeatable);
}

void SyncHistoryPanel::rebuild(const SyncProfile& profile)
{
    // Later: the click that led here may still be on a row's stack.
    for (SyncHistoryRow* row : std::as_const(rows_)) {
        // deleteLater leaves the row in place until control is back in the event loop; without
        // hiding it, old and new rows would show together for a moment.
        row->hide();
        row->deleteLater();
    }
    // Drops the pointers at once, so that refresh() cannot reach a row that is waiting for its
    // deletion.
    rows_.clear();
    // Takes entries from the front without sorting, so the history must have its newest entries
    // first for the intro text to be true. A shorter history is shown whole, and the intro counts
    // the rows shown, not the entries stored.
    const QList<SyncHistoryEntry> shown = profile.syncHistory().mid(0, kShownEntries);
    intro_->setText(shown.isEmpty()
                        ? u"Noch kein abgeschlossener oder abgebrochener Sync für dieses Geräteprofil gespeichert."_s
                        : u"Die letzten "_s + QString::number(shown.size())
                              + u" Abgleiche mit Zeit, Umfang und Ergebnis."_s);
    rowBox_->setVisible(!shown.isEmpty());
    for (const SyncHistoryEntry& entry : shown) {
        auto* row = new SyncHistoryRow(entry, rowBox_);
        // The row is the sender and thus alive when the lambda runs; the coroutine then works on
        // its own copy of the entry.
        connect(row, &SyncHistoryRow::opened, this, [row] { detach(showSyncHistoryDetails(row->entry())); });
        connect(row, &SyncHistoryRow::repeatClicked, this, [this, row] {
            // The state is asked again at the click, because the buttons only reflect the last
            // refresh() and a sync may have begun since.
            if (!shown_)
                return;
            const SyncState& sync = page_.sync();
            if (sync.syncRunning || sync.phoneBusy)
                return;
            detach(repeatProfileSync(page_, *shown_, row->entry()));
        });
        rowLayout_->addWidget(row);
        rows_.append(row);
    }
}

SyncHistoryDetailsDialog::SyncHistoryDetailsDialog(const SyncHistoryEntry& entry, QWidget* parent) : QDialog(parent)
{
    setObjectName(u"syncHistoryDetailsDialog"_s);
    const QString title = u"Details dieses Syncs"_s;
    setWindowTitle(title);
    setFixedWidth(520);
    const ThemeColors& colors = themeColors();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->addWidget(plainLabel(title, TextRole::TitleLarge, colors.onSurface, this));

    auto* content = new QWidget;
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    bool shownBefore = false;
    // Adds one part to the layout and notes the same texts in parts_ and lines_. An empty part
    // leaves no trace, and the divider goes in front of a part only if another came before. With
    // sources and errors but no titles, parts_ holds the heading, "—" and the second heading.
    const auto addPart = [&](const QString& heading, const QStringList& bullets) {
        if (bullets.isEmpty())
            return;
        if (shownBefore) {
            list->addSpacing(10);
            list->addWidget(divider(content));
            list->addSpacing(10);
            parts_.append(u"—"_s);
        }
        shownBefore = true;
        list->addWidget(plainLabel(heading, TextRole::TitleSmall, colors.onSurface, content));
        parts_.append(heading);
        list->addSpacing(6);
        for (const QString& bullet : bullets) {
            // Titles and error texts come from files and the phone.
            list->addWidget(plainLabel(u"• "_s + bullet, TextRole::BodyMedium, colors.onSurfaceVariant, content));
            list->addSpacing(4);
            lines_.append(u"• "_s + bullet);
        }
    };
    QStringList sources;
    for (const ProfileSource& source : entry.sourceSnapshot)
        sources.append(profileSourceKindLabel(source.type) + u": "_s + source.label());
    addPart(u"Verwendete Quellen"_s, sources);
    QString titlesHeading = u"Übertragene Titel"_s;
    // The entry may hold fewer titles than were sent: 50 kept out of 120 give "Übertragene Titel
    // (erste 50 von 120)". With no titles at all the heading is dropped by addPart.
    if (entry.transferredTitles.size() < entry.sentSongs)
        titlesHeading += u" (erste "_s + QString::number(entry.transferredTitles.size()) + u" von "_s
            + QString::number(entry.sentSongs) + u")"_s;
    addPart(titlesHeading, entry.transferredTitles);
    addPart(u"Fehlerdetails"_s, entry.errorDetails);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(u"detailsList"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(content);
    // Only as high as the lines need, up to a height that fits a small screen.
    content->setFixedWidth(520 - 2 * layout->contentsMargins().left() - 16);
    // heightForWidth gives no positive value when the height does not depend on the width, and
    // then the size hint serves. Content of 300 gets 300; content of 900 gets 480 and scrolls.
    scroll->setFixedHeight(std::min(content->heightForWidth(content->width()) > 0
                                        ? content->heightForWidth(content->width())
                                        : content->sizeHint().height(),
                                    480));
    layout->addWidget(scroll);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    close_ = new QPushButton(literalButtonText(u"Schließen"_s), this);
    close_->setObjectName(u"detailsCloseButton"_s);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter could then press this
    // one.
    close_->setAutoDefault(false);
    connect(close_, &QPushButton::clicked, this, [this] { closeDialog(this); });
    actions->addWidget(close_);
    layout->addLayout(actions);
}

QCoro::Task<> showSyncHistoryDetails(SyncHistoryEntry entry)
{
    // The dialog may be destroyed together with its parent window during the wait. The QPointer is
    // null then, which keeps the code below from touching it again.
    const QPointer<SyncHistoryDetailsDialog> dialog = new SyncHistoryDetailsDialog(entry, dialogParentWindow());
    auto showing = openDialog(dialog);
    co_await showing;
    if (dialog)
        dialog->deleteLater();
}

QCoro::Task<> repeatProfileSync(PageContext& state, SyncProfile profile, SyncHistoryEntry entry)
{
    // The context can go away during any of the waits below. sync is a plain reference obtained
    // from it, so it may be used after a wait only once stillShown(page) has confirmed the page.
    const QPointer<PageContext> page(&state);
    SyncState& sync = state.sync();
    co_await sync.deviceProfiles.activateSyncProfile(profile);
    if (!stillShown(page))
        co_return;
    // Connecting is skipped only if the link is up and belongs to this profile's phone; a link to
    // another phone is not good enough.
    if (!sync.phoneConnected || sync.phoneDeviceId != profile.deviceId()) {
        const QString address = profile.lastAddress().trimmed();
        // Without an address there is nothing to connect to, so the repeat ends with a log line.
        // The profile activated above stays active.
        if (address.isEmpty()) {
            state.log(u"Dieser Sync kann nicht wiederholt werden: Für "_s + profile.name()
                      + u" ist keine letzte Adresse gespeichert."_s);
            co_return;
        }
        state.setState([&sync, &profile] {
            // Another phone's link ends here: a connect that fails must not leave its
            // "connected" standing for the profile's phone.
            sync.phoneConnected = false;
            sync.syncAddressController = profile.lastAddress();
            sync.phoneDeviceId = profile.deviceId();
            sync.phoneAppName = profile.name();
        });
        // connect() takes no arguments; address, device and name have to be in the state before
        // this call.
        co_await sync.connect();
        if (!stillShown(page) || !sync.phoneConnected)
            co_return;
    }
    // Read after the activation, so the loading works with the profile as it is now held; the
    // caller's copy serves only if none is active.
    const std::optional<SyncProfile> active = sync.deviceProfiles.activeProfile();
    // The snapshot wins, so the repeat uses the sources of that earlier sync even if the profile
    // has others by now. Entries without a snapshot fall back to the profile's present sources.
    const QList<ProfileSource> sources = entry.sourceSnapshot.isEmpty() ? profile.sources() : entry.sourceSnapshot;
    co_await sync.loadProfileSources(active.value_or(profile), sources);
    // While the sources were loading, the link may have dropped or another operation may have
    // taken the phone; in both cases the repeat ends quietly. The same holds after
    // prepareSession().
    if (!stillShown(page) || !sync.phoneConnected || sync.phoneBusy)
        co_return;
    co_await sync.prepareSession();
    if (!stillShown(page) || !sync.phoneConnected || sync.phoneBusy)
        co_return;
    // The last step: nothing is used after this wait, so no further check follows.
    co_await sync.startSync();
}

} // namespace app

#include "moc_sync_history_panel.cpp"
