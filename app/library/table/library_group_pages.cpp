/*
 * Groups the library's tracks by one property, such as artist or folder, and tests them for
 * missing details, with a page for each of the two. Both pages work alike: refresh() computes the
 * result from the library's tracks, notes their revision and fills a LibraryGroupListModel, whose
 * rows LibraryGroupRowDelegate paints. Results hold indices into the track list instead of copies
 * of tracks, so they are valid only for the revision they were built from. openRow() therefore
 * compares revisions first and computes anew if they differ, then hands the tracks of the clicked
 * row to the LibraryState.
 */
#include "library/table/library_group_pages.h"

#include "context/page_context.h"
#include "core/platform/platform_path.h"
#include "core/text_case.h"
#include "library/library_state.h"
#include "ui/card.h"
#include "ui/fitted_list_height.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QFontMetrics>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <numeric>

namespace app {

namespace {

// The texts are UTF-8 literals, so that the table can be constexpr; they become a QString with
// fromUtf8() where they are used.
struct GroupPageKind {
    PageId pageId;
    const char* title;
    const char* icon;
};

// Being listed here is what makes a page a group page for isLibraryGroupPage() and gives it its
// title and icon. A new entry also needs a case in libraryGroupKey(), or its tracks all get an
// empty key.
constexpr std::array<GroupPageKind, 8> kGroupPages = {{
    {PageId::Artists, "Interpreten", "person"},
    {PageId::Albums, "Alben", "album"},
    {PageId::Genres, "Genres", "category"},
    {PageId::Folders, "Ordner", "folder"},
    {PageId::Composers, "Komponisten", "music_note"},
    {PageId::Years, "Jahre", "calendar_month"},
    {PageId::Publishers, "Verlage", "business"},
    {PageId::Ratings, "Bewertungen", "star_outline"},
}};

// Returns null for a page that is not in the table.
const GroupPageKind* groupPageKind(PageId pageId)
{
    for (const GroupPageKind& kind : kGroupPages) {
        if (kind.pageId == pageId)
            return &kind;
    }
    return nullptr;
}

bool isBlank(const QString& text) { return QStringView(text).trimmed().isEmpty(); }

// The stored text, or the stand-in when it is empty after trimming.
const QString& storedOr(const QString& value, const QString& standIn) { return isBlank(value) ? standIn : value; }

// A static local, because storedOr() returns a reference to one of its arguments and the text has
// to outlive the call.
const QString& noComposer()
{
    static const QString text = QStringLiteral("Ohne Komponist");
    return text;
}
const QString& noYear()
{
    static const QString text = QStringLiteral("Ohne Jahr");
    return text;
}
const QString& noPublisher()
{
    static const QString text = QStringLiteral("Ohne Verlag");
    return text;
}
const QString& noRating()
{
    static const QString text = QStringLiteral("Ohne Bewertung");
    return text;
}

// Zero and negative ratings share one key. A rating of 1 gives "1 Sterne"; shownGroupTitle() puts
// the singular in for display.
QString ratingKey(qint64 rating) { return rating > 0 ? QString::number(rating) + QStringLiteral(" Sterne") : noRating(); }


// DesktopLibraryTrack::folderName as a view into the path: grouping a large library by folder
// would otherwise build a list of pieces for every track. The parent is found with both
// separators, its pieces are split at the platform's; the name is the last piece not empty.
QStringView folderNameView(const QString& path)
{
    // With '/' as the platform's separator, "/music/Rock/a.mp3" is handled so: the file name is
    // skipped back to index 11, the separator to index 10, and the name then spans 7 to 10,
    // "Rock". A bare "a.mp3" has no parent and gives an empty view.
    const auto separator = [](QChar c) { return c == u'\\' || c == u'/'; };
    qsizetype end = path.size();
    while (end > 0 && separator(path[end - 1]))
        --end;
    qsizetype at = end - 1;
    while (at >= 0 && !separator(path[at]))
        --at;
    while (at >= 0 && separator(path[at]))
        --at;
    // From here only the platform's separator counts, so another one inside the parent path stays
    // part of the name.
    const QChar platform = pathSeparator();
    qsizetype nameEnd = at + 1;
    while (nameEnd > 0 && path[nameEnd - 1] == platform)
        --nameEnd;
    qsizetype nameStart = nameEnd;
    while (nameStart > 0 && path[nameStart - 1] != platform)
        --nameStart;
    // The view points into path and must not outlive its characters.
    return QStringView(path).mid(nameStart, nameEnd - nameStart);
}

QListView* groupListView(QWidget* parent)
{
    auto* list = new QListView(parent);
    // Allows the view to take one row's size for the others, which holds because the delegate's
    // sizeHint() is constant.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFocusPolicy(Qt::NoFocus);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The entered signal used below needs mouse tracking, and the hover attribute makes the
    // viewport repaint for the highlight under the pointer.
    list->setMouseTracking(true);
    list->viewport()->setAttribute(Qt::WA_Hover);
    list->viewport()->setAutoFillBackground(false);
    list->setAutoFillBackground(false);
    // A view does not own its delegate, so the list is passed as the parent that deletes it.
    list->setItemDelegate(new LibraryGroupRowDelegate(list));
    // Rows without tracks do not react, so they keep the plain cursor.
    QObject::connect(list, &QAbstractItemView::entered, list, [list](const QModelIndex& index) {
        // The same test as for the highlight in paint(), so cursor and highlight agree on which
        // rows can be opened.
        const bool clickable = index.data(LibraryGroupListModel::CountRole).toLongLong() > 0;
        list->viewport()->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    });
    return list;
}

// Copies the tracks named by count indices starting at first. source must be the list the indices
// were made from; with a count of 0, first is not read.
QList<DesktopLibraryTrack> tracksAt(const QList<DesktopLibraryTrack>& source, const qsizetype* first, qsizetype count)
{
    QList<DesktopLibraryTrack> tracks;
    tracks.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        tracks.append(source[first[i]]);
    return tracks;
}

} // namespace

// For display only. The key itself stays "1 Sterne", and lookups and view keys must go on using
// it.
QString shownGroupTitle(PageId pageId, const QString& key)
{
    if (pageId == PageId::Ratings && key == ratingKey(1))
        return QStringLiteral("1 Stern");
    return key;
}

bool metadataIsMissing(const QString& value)
{
    static const QString placeholders[] = {QStringLiteral("unbekanntes genre"), QStringLiteral("unbekannter interpret"),
                                           QStringLiteral("unbekanntes album")};
    // Blank text is missing in any case. The placeholders are 17, 21 and 17 characters long, so
    // the two sizes compared below cover the three of them. "  Unbekanntes Album " trims to 17
    // characters, is lower-cased and matches.
    const QStringView trimmed = QStringView(value).trimmed();
    if (trimmed.isEmpty())
        return true;
    // Lower-casing never shortens a text and only lengthens it with non-ASCII marks, so only
    // texts of a placeholder's length can become one; the rest skip the lower-casing.
    if (trimmed.size() != placeholders[0].size() && trimmed.size() != placeholders[1].size())
        return false;
    const QString lower = lowerCased(trimmed.toString());
    return std::find(std::begin(placeholders), std::end(placeholders), lower) != std::end(placeholders);
}

QString libraryViewKeyForGroup(PageId pageId, const QString& groupName)
{
    // The page number keeps equal names on different pages apart. The name is trimmed and
    // lower-cased, so "Rock" and "rock" share a view key although groupLibraryTracks() keeps them
    // as two groups.
    return QStringLiteral("group:") + QString::number(pageNumber(pageId)) + u':' + lowerCased(groupName.trimmed());
}

bool isLibraryGroupPage(PageId pageId) { return groupPageKind(pageId) != nullptr; }

QString libraryGroupPageTitle(PageId pageId)
{
    const GroupPageKind* kind = groupPageKind(pageId);
    return kind ? QString::fromUtf8(kind->title) : QString();
}

QString libraryGroupKey(PageId pageId, const DesktopLibraryTrack& track)
{
    switch (pageId) {
    case PageId::Artists: return track.artist();
    case PageId::Albums: return track.album();
    case PageId::Genres: return track.genre();
    case PageId::Folders: return track.folderName();
    case PageId::Composers: return storedOr(track.composer(), noComposer());
    case PageId::Years: return storedOr(track.year(), noYear());
    case PageId::Publishers: return storedOr(track.publisher(), noPublisher());
    case PageId::Ratings: return ratingKey(track.rating());
    default: return {};
    }
}

QList<DesktopLibraryTrack> LibraryGrouping::tracksOf(qsizetype group, const QList<DesktopLibraryTrack>& grouped) const
{
    // grouped must be the track list this grouping was built from. The group's indices lie side by
    // side in members, from begin for count entries.
    const Group& g = groups.at(size_t(group));
    return tracksAt(grouped, members.data() + g.begin, g.count);
}

// Looks for the exact key, case included, and returns -1 if no group has it.
qsizetype LibraryGrouping::find(const QString& key) const
{
    for (size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].key == key)
            return qsizetype(g);
    }
    return -1;
}

// Numbers the groups by first appearance, sorts only the groups, then places the track indices by
// running offsets. Tracks with the keys B, a, B give group 0 (B, count 2) and group 1 (a, count
// 1). Sorted, a begins at 0 and B at 1, and members becomes 1, 0, 2.
LibraryGrouping groupLibraryTracks(PageId pageId, const QList<DesktopLibraryTrack>& tracks)
{
    LibraryGrouping out;
    const qsizetype n = tracks.size();
    out.trackCount = n;

    // Pass 1: the group of every track. Neighbours in a library often share a key (an album,
    // a folder), so the previous key is tried before the hash.
    std::vector<qsizetype> groupOf(size_t(n), 0);
    // keys and counts are both indexed by group number, and index maps a key to that number, so a
    // new group must be added to all three.
    std::vector<QString> keys;
    std::vector<qsizetype> counts;
    QHash<QString, qsizetype> index;
    QString previousKey;
    qsizetype previousGroup = -1;
    // The usual keys are built once, with the rating as the index and 0 for no rating.
    const QString ratingKeys[] = {noRating(), ratingKey(1), ratingKey(2), ratingKey(3), ratingKey(4), ratingKey(5)};
    for (qsizetype i = 0; i < n; ++i) {
        const DesktopLibraryTrack& track = tracks[i];
        QString key;
        if (pageId == PageId::Folders) {
            const QStringView name = folderNameView(track.path());
            // Compares the view itself, so a run of tracks from one folder builds no strings. The
            // continue skips the end of the loop, so the track is assigned and counted here.
            if (previousGroup >= 0 && name == previousKey) {
                groupOf[size_t(i)] = previousGroup;
                ++counts[size_t(previousGroup)];
                continue;
            }
            key = name.toString();
        } else if (pageId == PageId::Ratings) {
            const qint64 rating = track.rating();
            // Ratings up to 0 take the first entry, 1 to 5 their own; a higher one gets its text
            // built on the spot, which keeps the array access in range.
            key = rating <= 0 ? ratingKeys[0] : rating <= 5 ? ratingKeys[rating] : ratingKey(rating);
        } else {
            key = libraryGroupKey(pageId, track);
        }
        qsizetype group;
        // The check of previousGroup matters for the first track: previousKey starts out empty and
        // would match an empty key before a group exists.
        if (previousGroup >= 0 && key == previousKey) {
            group = previousGroup;
        } else {
            const auto found = index.constFind(key);
            if (found == index.cend()) {
                // The size before the push is the new group's number.
                group = qsizetype(keys.size());
                index.insert(key, group);
                keys.push_back(key);
                counts.push_back(0);
            } else {
                group = *found;
            }
            previousKey = key;
            previousGroup = group;
        }
        groupOf[size_t(i)] = group;
        ++counts[size_t(group)];
    }

    // Only the groups are sorted; equal lower-cased keys keep their first appearance.
    std::vector<QString> lowered;
    // Lower-cased once per group, so the sort's comparisons need no conversions.
    lowered.reserve(keys.size());
    for (const QString& key : keys)
        lowered.push_back(lowerCased(key));
    // order holds group numbers, which the sort rearranges; keys and counts stay put, so the
    // numbers in groupOf remain valid.
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return lowered[a] < lowered[b]; });

    // Pass 2: the members of each group in library order.
    std::vector<qsizetype> next(keys.size());
    out.groups.reserve(keys.size());
    qsizetype begin = 0;
    for (const qsizetype group : order) {
        // groups is filled in sorted order, while next is indexed by the original group number.
        // begin adds up the counts, so the groups' ranges join without gaps or overlaps.
        out.groups.push_back({keys[size_t(group)], begin, counts[size_t(group)]});
        next[size_t(group)] = begin;
        begin += counts[size_t(group)];
    }
    out.members.resize(size_t(n));
    // next holds the first free place of each group and moves on with each track. As i rises,
    // tracks keep their library order within a group. The counts add up to n, so each place is
    // filled exactly once.
    for (qsizetype i = 0; i < n; ++i)
        out.members[size_t(next[size_t(groupOf[size_t(i)])]++)] = i;
    return out;
}

QList<DesktopLibraryTrack> LibraryAudit::tracksOf(qsizetype row, const QList<DesktopLibraryTrack>& tested) const
{
    // tested must be the list the audit was made from, as members are indices into it.
    const std::vector<qsizetype>& m = rows.at(size_t(row)).members;
    return tracksAt(tested, m.data(), qsizetype(m.size()));
}

LibraryAudit auditLibraryTracks(const QList<DesktopLibraryTrack>& tracks)
{
    LibraryAudit out;
    // The order is fixed: the tests below address the rows by number. Rows without a find stay in
    // the list, so a row number means the same in each audit, which LibraryAuditPage::openRow()
    // relies on.
    out.rows = {
        {QStringLiteral("Ohne Titel"), QStringLiteral("title"), {}},
        {QStringLiteral("Ohne Interpret"), QStringLiteral("person_off"), {}},
        {QStringLiteral("Ohne Produzent"), QStringLiteral("mic"), {}},
        {QStringLiteral("Ohne Komponist"), QStringLiteral("music_off"), {}},
        {QStringLiteral("Ohne Album"), QStringLiteral("album"), {}},
        {QStringLiteral("Ohne Genre"), QStringLiteral("category"), {}},
        {QStringLiteral("Ohne Jahr"), QStringLiteral("calendar_month"), {}},
        {QStringLiteral("Ohne Bewertung"), QStringLiteral("star_outline"), {}},
        {QStringLiteral("Ohne Bild"), QStringLiteral("hide_image"), {}},
    };
    auto& r = out.rows;
    // The tests are independent of each other, so one track can be in several rows, unlike in a
    // grouping. Indices are added in library order.
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const DesktopLibraryTrack& t = tracks[i];
        if (isBlank(t.title()))
            r[0].members.push_back(i);
        // Artist, album and genre also count as missing when they hold a placeholder text; the
        // other texts are only tested for being blank.
        if (metadataIsMissing(t.artist()))
            r[1].members.push_back(i);
        if (isBlank(t.producer()))
            r[2].members.push_back(i);
        if (isBlank(t.composer()))
            r[3].members.push_back(i);
        if (metadataIsMissing(t.album()))
            r[4].members.push_back(i);
        if (metadataIsMissing(t.genre()))
            r[5].members.push_back(i);
        if (isBlank(t.year()))
            r[6].members.push_back(i);
        if (t.rating() < 1)
            r[7].members.push_back(i);
        if (isBlank(t.coverPath()))
            r[8].members.push_back(i);
    }
    return out;
}

// List model and row painting

void LibraryGroupListModel::setRows(std::vector<Row> rows)
{
    // The rows have to change between the two reset calls, so that the view drops its old indexes
    // and reads the new rows afterwards.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int LibraryGroupListModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LibraryGroupListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || size_t(index.row()) >= rows_.size())
        return {};
    const Row& row = rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole: return row.title;
    case GlyphRole: return row.glyph;
    // Handed over as qlonglong, which is the type that the delegate and the cursor handler read
    // back.
    case CountRole: return qlonglong(row.count);
    default: return {};
    }
}

void LibraryGroupRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ThemeColors& colors = themeColors();
    const QRect r = option.rect;
    const qlonglong count = index.data(LibraryGroupListModel::CountRole).toLongLong();
    // The view uses one painter for many rows, so the clip, pen and font set here are undone by
    // the restore() at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setClipRect(r);
    if (count > 0 && (option.state & QStyle::State_MouseOver))
        painter->fillRect(r, QColor(255, 255, 255, 14));

    const QRect badge(r.left() + 12, r.center().y() - 18, 36, 36);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colors.primaryContainer);
    painter->drawEllipse(badge);
    // The model's glyph text is drawn in the icon font, centred in the circle.
    painter->setFont(iconFont(20));
    painter->setPen(colors.onPrimaryContainer);
    painter->drawText(badge, Qt::AlignCenter, index.data(LibraryGroupListModel::GlyphRole).toString());

    const QRect chevron(r.right() - 12 - 24, r.center().y() - 12, 24, 24);
    painter->setFont(iconFont(24));
    painter->setPen(colors.onSurfaceVariant);
    painter->drawText(chevron, Qt::AlignCenter, QStringLiteral("chevron_right"));

    // QRect::right() is the last pixel inside, so 17 leaves a gap of 16. In a row from 0 to 399
    // the badge ends at 47, the text starts at 64, the chevron at 363, and 363 - 12 - 64 leaves
    // 287 for the text.
    const int left = badge.right() + 17;
    // A very narrow row would give a negative width; the text then gets none.
    const int width = std::max(0, chevron.left() - 12 - left);
    const QFont titleFont = themeFont(TextRole::BodyLarge);
    painter->setFont(titleFont);
    painter->setPen(colors.onSurface);
    const QString title = QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width);
    painter->drawText(QRect(left, r.top() + 10, width, 21), Qt::AlignLeft | Qt::AlignVCenter, title);
    painter->setFont(themeFont(TextRole::BodyMedium));
    painter->setPen(colors.onSurfaceVariant);
    painter->drawText(QRect(left, r.top() + 31, width, 19), Qt::AlignLeft | Qt::AlignVCenter,
                      formatCount(count) + QStringLiteral(" Titel"));

    // A line separates two rows, so the last row has none. Antialiasing is turned off to keep the
    // one-pixel line sharp.
    if (index.row() + 1 < index.model()->rowCount()) {
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(colors.outlineVariant, 1));
        painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    }
    painter->restore();
}

// The height must stay the same kRowHeight that both pages pass to FittedListHeight.
QSize LibraryGroupRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {200, kRowHeight}; }

// Group page

LibraryGroupPage::LibraryGroupPage(PageContext& page, PageId pageId, QWidget* parent)
    : PageFrame(new QWidget, parent), page_(page), pageId_(pageId)
{
    // The page must be one of kGroupPages, as kind is used below without a further test.
    const GroupPageKind* kind = groupPageKind(pageId);
    Q_ASSERT(kind);
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    list_ = groupListView(body);
    model_ = new LibraryGroupListModel(list_);
    list_->setModel(model_);
    bodyLayout->addWidget(list_);
    listHeight_ = new FittedListHeight(*scrollArea(), *list_, LibraryGroupRowDelegate::kRowHeight);
    empty_ = new QLabel(QStringLiteral("Deine Mediathek ist noch leer."), body);
    empty_->setFont(themeFont(TextRole::BodyLarge));
    bodyLayout->addWidget(empty_);
    // The subtitle follows the library; a blank placeholder makes the card create its label.
    auto* card = new Card(QString::fromUtf8(kind->icon), QString::fromUtf8(kind->title), QStringLiteral(" "), body);
    // Looks the label up by its object name. refresh() writes to it, so this must be done before
    // the call at the end.
    subtitle_ = card->findChild<QLabel*>(QStringLiteral("cardSubtitle"));
    column->addWidget(card);
    column->addStretch(1);
    connect(list_, &QAbstractItemView::clicked, this, &LibraryGroupPage::openRow);
    // Comes last because it uses the model, the list's height, the placeholder and the subtitle.
    refresh();
}

void LibraryGroupPage::refresh()
{
    // The revision alone cannot tell whether the page was ever filled, hence built_. With an
    // unchanged revision the rows and the grouping stay as they are.
    const LibraryState& lib = page_.library();
    if (built_ && builtRevision_ == lib.libraryTracksRevision())
        return;
    built_ = true;
    builtRevision_ = lib.libraryTracksRevision();
    grouping_ = groupLibraryTracks(pageId_, lib.libraryTracks());

    const GroupPageKind* kind = groupPageKind(pageId_);
    const QString glyph = QString::fromUtf8(kind->icon);
    // Rows are added in the order of grouping_.groups, so a row number is also a group number;
    // openRow() depends on that.
    std::vector<LibraryGroupListModel::Row> rows;
    rows.reserve(grouping_.groups.size());
    for (const LibraryGrouping::Group& group : grouping_.groups)
        rows.push_back({glyph, shownGroupTitle(pageId_, group.key), group.count});
    model_->setRows(std::move(rows));

    const qsizetype trackCount = grouping_.trackCount;
    // For 3 albums and 40 tracks the text reads "3 alben aus 40 Titeln."; an empty library gets
    // the hint to add a music folder instead.
    subtitle_->setText(trackCount > 0
                           ? formatCount(qsizetype(grouping_.groups.size())) + u' ' + QString::fromUtf8(kind->title).toLower()
                                 + QStringLiteral(" aus ") + formatCount(trackCount) + QStringLiteral(" Titeln.")
                           : QStringLiteral("Füge zuerst unter Einstellungen mindestens einen Musikordner hinzu."));
    const bool hasGroups = !grouping_.groups.empty();
    list_->setVisible(hasGroups);
    empty_->setVisible(!hasGroups);
    // Done after the new rows are set and the list is shown or hidden, so that the height is
    // worked out from the current state.
    listHeight_->refit();
}

void LibraryGroupPage::openRow(const QModelIndex& index)
{
    if (!index.isValid() || size_t(index.row()) >= grouping_.groups.size())
        return;
    LibraryState& lib = page_.library();
    // Taken from the grouping the user saw, as it is the key that finds the group again after a
    // change.
    const QString key = grouping_.groups[size_t(index.row())].key;
    qsizetype group = index.row();
    // The indices belong to the library the rows were built from; a library changed before the
    // next refresh is grouped anew, and the row's group may be gone.
    LibraryGrouping fresh;
    // Points at the stored grouping, or at the local one if the library has changed. The stored
    // one is left alone, since it still matches the rows on show.
    const LibraryGrouping* grouping = &grouping_;
    if (lib.libraryTracksRevision() != builtRevision_) {
        fresh = groupLibraryTracks(pageId_, lib.libraryTracks());
        grouping = &fresh;
        group = fresh.find(key);
        if (group < 0)
            return;
    }
    // The view key is made from the raw key and only the title from the shown form. The tracks are
    // read from the same list that the grouping in use was built from.
    lib.openLibrarySubList(libraryViewKeyForGroup(pageId_, key), shownGroupTitle(pageId_, key),
                           grouping->tracksOf(group, lib.libraryTracks()), pageId_);
}

// Audit page

LibraryAuditPage::LibraryAuditPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    // Created without a parent, as it is itself the body passed to the card.
    list_ = groupListView(nullptr);
    model_ = new LibraryGroupListModel(list_);
    list_->setModel(model_);
    listHeight_ = new FittedListHeight(*scrollArea(), *list_, LibraryGroupRowDelegate::kRowHeight);
    column->addWidget(new Card(QStringLiteral("rule_folder"), QStringLiteral("Zu bearbeiten"),
                               QStringLiteral("Prüfe dein Archiv auf fehlende Angaben. Ein Klick öffnet die "
                                              "betreffenden Titel in der gewohnten Musikliste."),
                               list_));
    column->addStretch(1);
    connect(list_, &QAbstractItemView::clicked, this, &LibraryAuditPage::openRow);
    refresh();
}

void LibraryAuditPage::refresh()
{
    const LibraryState& lib = page_.library();
    if (built_ && builtRevision_ == lib.libraryTracksRevision())
        return;
    // The same scheme as on the group pages: a refresh without a new revision costs one
    // comparison.
    built_ = true;
    builtRevision_ = lib.libraryTracksRevision();
    audit_ = auditLibraryTracks(lib.libraryTracks());
    std::vector<LibraryGroupListModel::Row> rows;
    // Rows with a count of 0 are shown too; the delegate and the cursor treat them as not
    // clickable.
    for (const LibraryAudit::Row& row : audit_.rows)
        rows.push_back({row.icon, row.label, qsizetype(row.members.size())});
    model_->setRows(std::move(rows));
    listHeight_->refit();
}

void LibraryAuditPage::openRow(const QModelIndex& index)
{
    if (!index.isValid() || size_t(index.row()) >= audit_.rows.size())
        return;
    // Stops on the count the user sees, so a row shown with 0 does not open even if the library
    // has changed since.
    if (audit_.rows[size_t(index.row())].members.empty())
        return;
    LibraryState& lib = page_.library();
    // As on the group pages, a library changed before the next refresh is tested anew.
    LibraryAudit fresh;
    const LibraryAudit* audit = &audit_;
    if (lib.libraryTracksRevision() != builtRevision_) {
        fresh = auditLibraryTracks(lib.libraryTracks());
        audit = &fresh;
    }
    // The row number also fits a fresh audit, because the number and order of its rows are fixed.
    const LibraryAudit::Row& row = audit->rows[size_t(index.row())];
    // Checked again, as the gaps may have been filled in since the rows were shown.
    if (row.members.empty())
        return;
    lib.openAuditTracks(row.label, audit->tracksOf(index.row(), lib.libraryTracks()));
}

} // namespace app

#include "moc_library_group_pages.cpp"
