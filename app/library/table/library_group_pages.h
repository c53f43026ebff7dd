#pragma once

#include "app_export.h"

#include "ui/page_id.h"

#include "document/desktop_library_track.h"
#include "ui/page_frame.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

#include <vector>

class QLabel;
class QListView;

namespace app {

class PageContext;

// True for a tag text that, trimmed and lower-cased, is empty or one of the placeholders the
// tag readers write ("unbekanntes genre", "unbekannter interpret", "unbekanntes album"); each
// placeholder counts for every field.
APP_EXPORT bool metadataIsMissing(const QString& value);

// The view key of a group: "group:" + page id + ":" + name trimmed and lower-cased, so groups
// that differ only in case or surrounding blanks share one layout.
APP_EXPORT QString libraryViewKeyForGroup(PageId pageId, const QString& groupName);

// True for the ids of the group pages (8 to 11 and 17 to 20).
APP_EXPORT bool isLibraryGroupPage(PageId pageId);
// The page's title ("Interpreten", ...), empty for other ids.
APP_EXPORT QString libraryGroupPageTitle(PageId pageId);
// The key under which a group page files a track.
APP_EXPORT QString libraryGroupKey(PageId pageId, const DesktopLibraryTrack& track);
// What a group is called on screen. The rating groups keep "1 Sterne" as their key, which
// sync sources store, but read "1 Stern".
APP_EXPORT QString shownGroupTitle(PageId pageId, const QString& key);

// The tracks of a group page in groups: one pass over the tracks, then only the groups are
// sorted (by their lower-cased keys, code unit by code unit; equal ones keep first appearance).
// It holds indices, not tracks, so it does not pin a copy of the library.
struct APP_EXPORT LibraryGrouping {
    struct Group {
        QString key;
        qsizetype begin = 0; // into members
        qsizetype count = 0;
    };
    qsizetype trackCount = 0;
    std::vector<Group> groups;
    std::vector<qsizetype> members; // indices into the grouped tracks, group after group, in their order

    // The group's tracks out of the list that was grouped.
    QList<DesktopLibraryTrack> tracksOf(qsizetype group, const QList<DesktopLibraryTrack>& grouped) const;
    // The group with this key, -1 when there is none.
    qsizetype find(const QString& key) const;
};
APP_EXPORT LibraryGrouping groupLibraryTracks(PageId pageId, const QList<DesktopLibraryTrack>& tracks);

// The nine rows of the audit page with their matches, in one pass over the tracks.
struct APP_EXPORT LibraryAudit {
    struct Row {
        QString label;
        QString icon;
        std::vector<qsizetype> members; // indices into the tested tracks, in their order
    };
    std::vector<Row> rows;

    QList<DesktopLibraryTrack> tracksOf(qsizetype row, const QList<DesktopLibraryTrack>& tested) const;
};
APP_EXPORT LibraryAudit auditLibraryTracks(const QList<DesktopLibraryTrack>& tracks);

// Rows of a group or audit list: the badge glyph, the title and the number of tracks.
class APP_EXPORT LibraryGroupListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { GlyphRole = Qt::UserRole + 1, CountRole };
    struct Row {
        QString glyph;
        QString title;
        qsizetype count = 0;
    };

    using QAbstractListModel::QAbstractListModel;
    void setRows(std::vector<Row> rows);
    const std::vector<Row>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<Row> rows_;
};

// Paints a row: round badge, title, "<n> Titel", chevron and a thin divider below.
class APP_EXPORT LibraryGroupRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 60;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A group page (8 to 11, 17 to 20): a card with one row per group; a click opens the group.
class FittedListHeight;

class APP_EXPORT LibraryGroupPage : public PageFrame {
    Q_OBJECT
public:
    LibraryGroupPage(PageContext& page, PageId pageId, QWidget* parent = nullptr);
    // Regroups only when the library changed since the last grouping.
    void refresh() override;

    PageId pageId() const { return pageId_; }
    QListView* listView() const { return list_; }
    LibraryGroupListModel* model() const { return model_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* emptyLabel() const { return empty_; }
    const LibraryGrouping& grouping() const { return grouping_; }

private:
    void openRow(const QModelIndex& index);

    PageContext& page_;
    PageId pageId_;
    QLabel* subtitle_ = nullptr;
    QLabel* empty_ = nullptr;
    QListView* list_ = nullptr;
    LibraryGroupListModel* model_ = nullptr;
    FittedListHeight* listHeight_ = nullptr;
    LibraryGrouping grouping_;
    bool built_ = false;
    quint64 builtRevision_ = 0;
};

// The audit page "Zu bearbeiten" (21): nine rows of tracks with missing details.
class APP_EXPORT LibraryAuditPage : public PageFrame {
    Q_OBJECT
public:
    explicit LibraryAuditPage(PageContext& page, QWidget* parent = nullptr);
    // Tests the tracks again only when the library changed since the last test.
    void refresh() override;

    QListView* listView() const { return list_; }
    LibraryGroupListModel* model() const { return model_; }
    const LibraryAudit& audit() const { return audit_; }

private:
    void openRow(const QModelIndex& index);

    PageContext& page_;
    QListView* list_ = nullptr;
    LibraryGroupListModel* model_ = nullptr;
    FittedListHeight* listHeight_ = nullptr;
    LibraryAudit audit_;
    bool built_ = false;
    quint64 builtRevision_ = 0;
};

} // namespace app
