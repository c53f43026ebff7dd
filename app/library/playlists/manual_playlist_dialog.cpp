/*
 * Lets the user name a playlist and tick its tracks in a searchable list, then adds or replaces it
 * in the library. The dialog owns the ordered set of chosen paths; the model works on that same
 * set through a reference, and the delegate turns clicks and keys into the model's check state.
 * Each change comes back as dataChanged, which updates the count. The search only decides which
 * rows are shown, so ticks on hidden tracks stay. save() reads the set in its order, which becomes
 * the order of the playlist.
 */
#include "library/playlists/manual_playlist_dialog.h"

#include "context/page_context.h"
#include "core/run_in_pool.h"
#include "core/task.h"
#include "core/text_case.h"
#include "document/desktop_library_store.h"
#include "library/library_state.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <numeric>

namespace app {

// Keeps its own list of tracks, so the rows do not follow later changes of the library. The
// selection is not copied: it belongs to the caller and must stay alive while the model is used.
PlaylistTrackChoiceModel::PlaylistTrackChoiceModel(QList<DesktopLibraryTrack> tracks, OrderedSet<QString>& selection,
                                                   QObject* parent)
    : QAbstractListModel(parent), tracks_(std::move(tracks)), selection_(selection)
{
    // The worker gets a copy of the list and nothing else of the model, so the build neither races
    // with it nor depends on its lifetime.
    const QList<DesktopLibraryTrack> source = tracks_;
    auto build = [source] {
        return std::make_shared<const TrackSearchIndex>(source, TrackSearchIndex::Fields::TitleAndArtist);
    };
    building_ = QtConcurrent::run(&workPool(), build);
    setSearch(QString());
}

// Fills rows_ with the indexes of the tracks to show, in place of the previous ones. The reset
// brackets the whole change, because the view must not ask for rows while they are being
// rewritten.
void PlaylistTrackChoiceModel::setSearch(const QString& text)
{
    beginResetModel();
    // The rows are written into the memory of the last ones.
    if (text.isEmpty()) {
        rows_.resize(size_t(tracks_.size()));
        // Without a search, row n is track n.
        std::iota(rows_.begin(), rows_.end(), qsizetype(0));
    } else {
        // Fetched only once the build is finished, as result() would otherwise block the interface
        // until then. From that point on index_ is kept and the future is not asked again.
        if (!index_ && building_.isFinished())
            index_ = building_.result();
        // Until the index is built, a query reads the tracks themselves: one such scan takes
        // a fraction of the build, for which the first keystrokes would otherwise wait.
        const QString query = lowerCased(text);
        if (index_)
            index_->matches(query, rows_);
        else
            TrackSearchIndex::scan(tracks_, TrackSearchIndex::Fields::TitleAndArtist, query, rows_);
    }
    endResetModel();
}

QModelIndex PlaylistTrackChoiceModel::index(int row, int column, const QModelIndex& parent) const
{
    // The view asks for every row's index at each layout; the base class checks through two
    // more virtual calls.
    return row >= 0 && size_t(row) < rows_.size() && column == 0 && !parent.isValid() ? createIndex(row, 0) : QModelIndex();
}

int PlaylistTrackChoiceModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows, a track has none below it.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant PlaylistTrackChoiceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= rows_.size())
        return {};
    const DesktopLibraryTrack& track = trackAt(index.row());
    switch (role) {
    // Title on the first line, artist and album on the second. The delegate cuts the title off at
    // the line break, so the two must be changed together.
    case Qt::DisplayRole: return track.title() + QLatin1Char('\n') + track.artist() + QStringLiteral(" · ") + track.album();
    case SubtitleRole: return track.artist() + QStringLiteral(" · ") + track.album();
    case Qt::CheckStateRole: return selection_.contains(track.normalizedPath()) ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

// The tick is stored under the normalised path, the form data() looks up. New ticks go to the end,
// so the order of ticking is the order of the playlist: with A, B, C chosen, clearing A and
// ticking it again gives B, C, A.
bool PlaylistTrackChoiceModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || size_t(index.row()) >= rows_.size())
        return false;
    const QString& path = trackAt(index.row()).normalizedPath();
    if (value.value<Qt::CheckState>() == Qt::Checked)
        selection_.insert(path); // at the end
    else
        selection_.remove(path);
    // Besides repainting the row, this is what makes the dialog renew its count.
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags PlaylistTrackChoiceModel::flags(const QModelIndex& index) const
{
    return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
}

namespace {

// A check row drawn in the theme's colours (the style's box vanishes on the dark surface):
// box, bold title, dimmed subtitle. A click anywhere on the row, Space or Enter toggles it.
class TrackChoiceDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int kRowHeight = 48;
    static constexpr int kBox = 18;

    // Every row is equally high, which the view's setUniformItemSizes relies on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return {option.rect.width(), kRowHeight};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const ThemeColors& colors = themeColors();
        const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        const QRect row = option.rect;
        // The view paints all rows with one painter, so pen, brush, font and hints are put back at
        // the end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(row, withAlpha(colors.onSurface, 0.06));
        // In a row 48 high the box starts 15.5 below the top and is 17 wide and high. The half
        // pixels leave room for the outline further down.
        const QRectF box(row.left() + 12.5, row.top() + (row.height() - kBox) / 2.0 + 0.5, kBox - 1, kBox - 1);
        if (checked) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(colors.primary);
            painter->drawRoundedRect(box, 4, 4);
            painter->setFont(iconFont(kBox - 2));
            painter->setPen(colors.onPrimary);
            painter->drawText(box, Qt::AlignCenter, QStringLiteral("check"));
        } else {
            painter->setPen(QPen(colors.onSurfaceVariant, 2));
            painter->setBrush(Qt::NoBrush);
            // The 2 wide pen reaches 1 to each side of its path. Drawn in by 0.5, the path runs
            // from 13 to 29 and the outline covers 12 to 30, exactly the 18 of kBox.
            painter->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        }
        // Margin, box and gap put the text 44 from the left. The width is kept from going below
        // zero in a very narrow view.
        const int textLeft = row.left() + 12 + kBox + 14;
        const int textWidth = qMax(0, row.right() - 12 - textLeft);
        const QFont titleFont = themeFont(TextRole::TitleSmall);
        const QFont subtitleFont = themeFont(TextRole::BodyMedium);
        const QString title = index.data(Qt::DisplayRole).toString().section(QLatin1Char('\n'), 0, 0);
        const QString subtitle = index.data(PlaylistTrackChoiceModel::SubtitleRole).toString();
        const int half = row.height() / 2;
        painter->setFont(titleFont);
        painter->setPen(colors.onSurface);
        // The title sits at the bottom of the upper half and the subtitle at the top of the lower
        // one, so the two lines meet in the middle whatever their font heights. In 48 each gets
        // 20, with 4 free at the outer edge.
        painter->drawText(QRect(textLeft, row.top() + 4, textWidth, half - 4), Qt::AlignLeft | Qt::AlignBottom,
                          QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, textWidth));
        painter->setFont(subtitleFont);
        painter->setPen(colors.onSurfaceVariant);
        painter->drawText(QRect(textLeft, row.top() + half, textWidth, half - 4), Qt::AlignLeft | Qt::AlignTop,
                          QFontMetrics(subtitleFont).elidedText(subtitle, Qt::ElideRight, textWidth));
        painter->restore();
    }

protected:
    // Toggles on release rather than on press, and only inside the same row, so dragging off the
    // row before letting go changes nothing. Other events return false and are left to the view.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        bool toggle = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            toggle = mouse->button() == Qt::LeftButton && option.rect.contains(mouse->position().toPoint());
        } else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            // Taken, so a double click toggles twice rather than starting an editor.
            return static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            toggle = key == Qt::Key_Space || key == Qt::Key_Select;
        }
        if (!toggle)
            return false;
        const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        // Sets the opposite of the state the model reports now, so the delegate holds no state of
        // its own.
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
};

QString selectedCountText(qsizetype count) { return QString::number(count) + QStringLiteral(" ausgewählt"); }

} // namespace

ManualPlaylistDialog::ManualPlaylistDialog(PageContext& page, std::optional<MusicPlaylist> existing, QWidget* parent)
    : QDialog(parent), page_(&page), existing_(std::move(existing))
{
    setObjectName(QStringLiteral("manualPlaylistDialog"));
    setWindowTitle(existing_ ? QStringLiteral("Playlist bearbeiten") : QStringLiteral("Playlist erstellen"));
    if (existing_) {
        // Normalised because the model looks tracks up in that form; a path stored otherwise would
        // show as unticked. The set holds each path once, so repeats in the stored list fall
        // together, and the first order is kept.
        for (const QString& path : existing_->trackPaths)
            selection_.insert(normalize(path)); // paths not in the library stay
    }
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* nameLabel = new QLabel(QStringLiteral("Name der Playlist"), this);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("playlistName"));
    name_->setPlaceholderText(QStringLiteral("Name der Playlist"));
    if (existing_)
        name_->setText(existing_->name);
    nameLabel->setBuddy(name_);
    layout->addWidget(nameLabel);
    layout->addWidget(name_);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("playlistSearch"));
    search_->setPlaceholderText(QStringLiteral("Titel oder Interpret suchen"));
    search_->addAction(icon(QStringLiteral("search"), 18, themeColors().onSurfaceVariant), QLineEdit::LeadingPosition);
    layout->addWidget(search_);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("playlistTracks"));
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // Reports mouse moves with no button held, which the hover colour in the delegate needs.
    list_->setMouseTracking(true);
    list_->setItemDelegate(new TrackChoiceDelegate(list_));
    model_ = new PlaylistTrackChoiceModel(page.library().libraryTracks(), selection_, list_);
    list_->setModel(model_);
    // 370 high, which leaves 150 of the initial 520 for the name, the search and the buttons.
    list_->setMinimumSize(680, 520 - 150);
    layout->addWidget(list_, 1);

    auto* actions = new QHBoxLayout();
    // Counts the whole set, including paths that are not in the library, so it can be higher than
    // the number of ticked rows.
    count_ = new QLabel(selectedCountText(selection_.size()), this);
    count_->setObjectName(QStringLiteral("playlistSelectedCount"));
    QPalette dim = count_->palette();
    dim.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
    count_->setPalette(dim);
    actions->addWidget(count_);
    actions->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    // Keeps Enter with the save button, the default one, even when the focus is on this button.
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(existing_ ? QStringLiteral("Änderungen speichern") : QStringLiteral("Playlist speichern"), this);
    save_->setDefault(true);
    actions->addWidget(cancel_);
    actions->addWidget(save_);
    layout->addLayout(actions);
    resize(680, 520);

    connect(search_, &QLineEdit::textChanged, model_, &PlaylistTrackChoiceModel::setSearch);
    connect(model_, &QAbstractItemModel::dataChanged, this,
            [this] { count_->setText(selectedCountText(selection_.size())); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    connect(save_, &QPushButton::clicked, this, [this] { detach(save()); });
}

QCoro::Task<> ManualPlaylistDialog::save()
{
    const QString name = name_->text().trimmed();
    if (name.isEmpty() || !page_ || !save_->isEnabled())
        co_return; // the dialog stays open
    QPointer<ManualPlaylistDialog> self(this);
    // A local copy, since the dialog and its members may be gone after the wait below. For the
    // same reason lib is used only before it.
    const QPointer<PageContext> page = page_;
    LibraryState& lib = page->library();
    MusicPlaylist playlist;
    // An edited playlist keeps its id and creation time; only the name and the tracks are new.
    playlist.id = existing_ ? existing_->id : lib.newPlaylistId();
    playlist.name = name;
    playlist.trackPaths = selection_.items();
    playlist.createdAtIso = existing_ ? existing_->createdAtIso : page->clock().nowUtc().toString(Qt::ISODateWithMs);
    // One save per dialog: a second press would add the new playlist twice.
    save_->setEnabled(false);
    page->setState([&] {
        // Looked up by id alone, as its place may have changed while the dialog was open. If the
        // playlist is no longer there, it is added at the end.
        const qsizetype at = playlistIndex(lib.musicPlaylists, -1, playlist.id);
        if (at >= 0)
            lib.musicPlaylists[at] = playlist;
        else
            lib.musicPlaylists.append(playlist);
    });
    auto saving = page->saveDesktopLibrary();
    const QString error = co_await saving;
    if (!stillShown(page))
        co_return;
    // A failed save is logged and the dialog closes all the same, since the playlist is already in
    // the library's list.
    if (!error.isEmpty())
        page->log(librarySaveFailedText(error));
    // The dialog may have been cancelled or destroyed while the save ran; only one that is still
    // open is confirmed.
    if (self && self->isVisible())
        confirmDialog(self);
}

QCoro::Task<> showManualPlaylistDialog(PageContext& page, std::optional<MusicPlaylist> existing)
{
    QPointer<ManualPlaylistDialog> dialog = new ManualPlaylistDialog(page, std::move(existing));
    auto opening = openDialogOnce(dialog);
    co_await opening;
}

} // namespace app

#include "moc_manual_playlist_dialog.cpp"
