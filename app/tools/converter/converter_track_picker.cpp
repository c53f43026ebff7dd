/*
 * Lets the user search the library and tick tracks in a dialog, and filters file lists before they
 * are queued. The model keeps the tracks in a fixed order and shows them through a list of row
 * numbers. A search rebuilds only that list, so ticks, held by normalised path, survive it. Pool
 * jobs started by the model's constructor build the search keys, and a search typed earlier waits
 * for the last of them. The view turns clicks and Space into toggles; the model's signals then
 * repaint the row and refresh the count.
 */
#include "tools/converter/converter_track_picker.h"

#include "core/run_in_pool.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <QFutureWatcher>
#include <QThread>

#include <algorithm>
#include <numeric>

namespace app {

namespace {

// A click anywhere on a row ticks or unticks it; Space does too.
class PickerTrackView : public QListView {
public:
    PickerTrackView(PickerTrackModel& model, QWidget* parent) : QListView(parent), model_(model)
    {
        setObjectName(QStringLiteral("pickerTrackList"));
        setModel(&model);
        setItemDelegate(new PickerTrackDelegate(model, this));
        // Lets the view measure one row for all of them, which holds only as long as the delegate
        // answers a fixed height.
        setUniformItemSizes(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The place of the release counts, not that of the press. Below the last row the index is
        // invalid and its row is -1.
        const int row = indexAt(event->position().toPoint()).row();
        if (event->button() == Qt::LeftButton && row >= 0)
            model_.toggle(row);
        QListView::mouseReleaseEvent(event);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Space ends here, so the base class does not act on the same key again.
        if (event->key() == Qt::Key_Space && currentIndex().isValid()) {
            model_.toggle(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }

private:
    PickerTrackModel& model_;
};

} // namespace

// With a queued and a, b, b and a blank given, the answer is b alone. Files come back as they were
// spelled; the normalised form serves only for comparing.
QStringList acceptedConverterFiles(const QStringList& queued, const QStringList& files,
                                   const std::function<bool(const QString&)>& exists)
{
    QSet<QString> known;
    known.reserve(queued.size() + files.size());
    for (const QString& file : queued)
        known.insert(normalize(file));
    QStringList accepted;
    for (const QString& file : files) {
        if (file.trimmed().isEmpty())
            continue;
        const QString key = normalize(file);
        // The set is asked first, which spares a disk lookup for a known path. A missing file is
        // not remembered, so a repeat of it is looked up again.
        if (known.contains(key) || !exists(file))
            continue;
        known.insert(key);
        accepted.append(file);
    }
    return accepted;
}

PickerTrackModel::PickerTrackModel(QList<DesktopLibraryTrack> tracks, QSet<QString> selection, QObject* parent)
    : QAbstractListModel(parent), tracks_(std::move(tracks)), selection_(std::move(selection))
{
    shown_.resize(tracks_.size());
    // Row n shows track n until a search is applied, so the list is usable before the keys exist.
    std::iota(shown_.begin(), shown_.end(), 0);
    // Slices side by side: lower-casing 100,000 keys takes a core a quarter of a second.
    const qsizetype slices = std::clamp<qsizetype>(QThread::idealThreadCount(), 1, 4);
    // Rounded up so that no track is left over: 10 tracks in 4 slices give a step of 3 and the
    // ranges 0-3, 3-6, 6-9 and 9-10. With 5 tracks the step is 2 and three jobs are enough.
    const qsizetype step = (tracks_.size() + slices - 1) / std::max<qsizetype>(slices, 1);
    // The test for 0 gives an empty library one job too, so its keys also become ready, as an
    // empty list.
    for (qsizetype from = 0; from < tracks_.size() || from == 0; from += std::max<qsizetype>(step, 1)) {
        auto build = [tracks = tracks_, from, to = std::min(tracks_.size(), from + step)] {
            QStringList keys;
            keys.reserve(std::max<qsizetype>(0, to - from));
            for (qsizetype i = from; i < to; ++i) {
                const DesktopLibraryTrack& track = tracks[i];
                QString key;
                // The 2 is for the two blanks between the parts. Song A, Band and Live become
                // "song a band live".
                key.reserve(track.title().size() + track.artist().size() + track.album().size() + 2);
                key += track.title();
                key += QLatin1Char(' ');
                key += track.artist();
                key += QLatin1Char(' ');
                key += track.album();
                keys.append(std::move(key).toLower());
            }
            return keys;
        };
        keyJobs_.append(QtConcurrent::run(&workPool(), std::move(build)));
        if (tracks_.isEmpty())
            break;
    }
    // Set before the watchers are attached, since each finished job lowers it by one.
    slicesLeft_ = int(keyJobs_.size());
    for (const QFuture<QStringList>& job : keyJobs_) {
        auto* watcher = new QFutureWatcher<QStringList>(this);
        // Connected before setFuture so that no finish is missed. The model owns the watchers and
        // is the context of the connection, so the count is lowered in the model's thread and no
        // call arrives after its destruction.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
            watcher->deleteLater();
            if (--slicesLeft_ == 0)
                takeKeysWhenReady();
        });
        watcher->setFuture(job);
    }
}

PickerTrackModel::~PickerTrackModel()
{
    // The job holds its own share of the tracks; it may finish on its own.
}

void PickerTrackModel::takeKeysWhenReady()
{
    QStringList keys;
    keys.reserve(tracks_.size());
    // Taken in slice order, whichever job finished first, so key i belongs to track i. Taking a
    // result empties its future, hence the clear afterwards.
    for (QFuture<QStringList>& job : keyJobs_)
        keys += job.takeResult();
    keyJobs_.clear();
    keys_ = std::move(keys);
    // Catches up on a search typed while the jobs ran. Without one the full list is already
    // showing and needs no reset.
    if (!search_.isEmpty())
        applySearch();
}

void PickerTrackModel::setSearch(const QString& text)
{
    // Brought to lower case like the keys. Trimming means that a blank typed at the end does not
    // filter again.
    const QString search = text.trimmed().toLower();
    if (search == search_)
        return;
    search_ = search;
    if (keys_)
        applySearch();
}

// Needs the keys to be there; both callers see to that. If tracks 1 and 3 of four match, shown_ is
// 1, 3 and row 1 stands for track 3.
void PickerTrackModel::applySearch()
{
    const QStringList& all = *keys_;
    beginResetModel();
    shown_.clear();
    for (qsizetype i = 0; i < all.size(); ++i) {
        // The search is one piece of text, not separate words: "a band" is found in "song a band
        // live", "band song" is not.
        if (search_.isEmpty() || all[i].contains(search_))
            shown_.append(int(i));
    }
    endResetModel();
}

void PickerTrackModel::toggle(int row)
{
    if (row < 0 || row >= shown_.size())
        return;
    const QString key = trackAt(row).normalizedPath();
    // remove answers false when the key was not there, which is the case for ticking it.
    if (!selection_.remove(key))
        selection_.insert(key);
    emit dataChanged(index(row), index(row));
    emit selectionChanged();
}

int PickerTrackModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a track, and tracks have no children.
    return parent.isValid() ? 0 : int(shown_.size());
}

QVariant PickerTrackModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= shown_.size())
        return {};
    const DesktopLibraryTrack& track = trackAt(index.row());
    // The delegate reads the track and its tick directly from the model; these roles serve the
    // base view, such as its search by typed letters.
    switch (role) {
    case Qt::DisplayRole: return track.title();
    case Qt::CheckStateRole: return isTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
    default: return {};
    }
}

void paintPickerTrackLines(QPainter* painter, const QRect& row, int left, const DesktopLibraryTrack& track,
                           const ThemeColors& colors)
{
    // Stops at 0 when the row is too narrow for the text to start in it.
    const int width = std::max(0, row.right() - 10 - left);
    const QFont titleFont = themeFont(TextRole::BodyMedium);
    const QFont lineFont = themeFont(TextRole::BodySmall);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics lineMetrics(lineFont);
    // Both lines and a gap of 2 are centred as one block: heights of 20 and 16 make 38, which
    // starts 5 below the top of a 48 high row.
    const int block = titleMetrics.height() + 2 + lineMetrics.height();
    const int top = row.top() + (row.height() - block) / 2;
    painter->setFont(titleFont);
    painter->setPen(colors.onSurface);
    painter->drawText(QRect(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(track.title(), Qt::ElideRight, width));
    painter->setFont(lineFont);
    painter->setPen(colors.onSurfaceVariant);
    painter->drawText(QRect(left, top + titleMetrics.height() + 2, width, lineMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      lineMetrics.elidedText(track.artist() + QStringLiteral(" · ") + track.album(), Qt::ElideRight,
                                             width));
}

PickerTrackDelegate::PickerTrackDelegate(const PickerTrackModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

QSize PickerTrackDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The width asks for no room of its own, as the list stretches its rows to the viewport.
    return {1, kHeight};
}

void PickerTrackDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ThemeColors& colors = themeColors();
    const QRect row = option.rect;
    const DesktopLibraryTrack& track = model_.trackAt(index.row());
    // The painter is shared by the rows, and the font and pen set here and in
    // paintPickerTrackLines must not carry over to the next one.
    painter->save();
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
        painter->fillRect(row, withAlpha(colors.onSurface, 0.05));
    const bool ticked = model_.isTicked(index.row());
    // In a 48 high row the box starts 13 down. It ends at left + 31, as QRect counts its last
    // pixel, so the text begins at left + 43.
    const QRect box(row.left() + 10, row.top() + (row.height() - 22) / 2, 22, 22);
    painter->setFont(iconFont(22));
    painter->setPen(ticked ? colors.primary : colors.onSurfaceVariant);
    painter->drawText(box, Qt::AlignCenter,
                      ticked ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"));
    const int left = box.right() + 12;
    paintPickerTrackLines(painter, row, left, track, colors);
    painter->restore();
}

ConverterTrackPicker::ConverterTrackPicker(QList<DesktopLibraryTrack> tracks, QSet<QString> selection,
                                           QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("converterTrackPicker"));
    setWindowTitle(QStringLiteral("Titel aus der Mediathek auswählen"));
    setModal(true);
    resize(760, 560);
    // Made before the list, which takes a reference to it. As a child of the dialog it goes with
    // it, so the selection has to be read before the dialog is deleted.
    model_ = new PickerTrackModel(std::move(tracks), std::move(selection), this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    auto* title = textLabel(windowTitle(), TextRole::TitleMedium, themeColors().onSurface, this);
    layout->addWidget(title);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("pickerSearch"));
    search_->setPlaceholderText(QStringLiteral("Titel, Interpret oder Album suchen"));
    search_->setClearButtonEnabled(true);
    search_->addAction(icon(QStringLiteral("search"), 18, themeColors().onSurfaceVariant), QLineEdit::LeadingPosition);
    layout->addWidget(search_);
    count_ = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, this);
    count_->setObjectName(QStringLiteral("pickerCount"));
    layout->addWidget(count_);
    list_ = new PickerTrackView(*model_, this);
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setObjectName(QStringLiteral("pickerCancel"));
    accept_ = new QPushButton(QStringLiteral("Auswahl übernehmen"), this);
    accept_->setObjectName(QStringLiteral("pickerAccept"));
    // Enter in the search field therefore accepts the dialog.
    accept_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(accept_);
    layout->addLayout(buttons);

    connect(search_, &QLineEdit::textChanged, model_, &PickerTrackModel::setSearch);
    connect(model_, &PickerTrackModel::selectionChanged, this, &ConverterTrackPicker::showCount);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(accept_, &QPushButton::clicked, this, &QDialog::accept);
    // Tracks ticked from the start send no signal, so the first count is written by hand.
    showCount();
    search_->setFocus();
}

void ConverterTrackPicker::showCount()
{
    // Counts ticks that the search hides as well.
    count_->setText(QString::number(model_->selection().size()) + QStringLiteral(" Titel ausgewählt"));
}

} // namespace app

#include "moc_converter_track_picker.cpp"
