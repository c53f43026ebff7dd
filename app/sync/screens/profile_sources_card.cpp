/*
 * Lists the sources of a device profile and lets single entries be removed. On every
 * PageContext::changed the card's lambda calls the body's refresh(), which turns the sources into
 * display rows, hands them to the list model and returns the title and subtitle for the card. The
 * body shows either a hint text or the list. A remove click goes from the delegate to the model
 * row and passes that row's original source to SyncState; the list itself changes only with a
 * later refresh.
 */
#include "sync/screens/profile_sources_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "library/table/library_group_pages.h"
#include "sync/screens/sync_list_rows.h"
#include "sync/screens/sync_screen_widgets.h"
#include "sync/sync_state.h"
#include "ui/card.h"
#include "ui/theme.h"

#include <QAbstractListModel>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include <vector>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Holds the display texts plus the source they were made from, which a remove click needs. The
// default comparison covers every field, and setRows() relies on it to notice a change.
struct SourceRow {
    QString icon;
    QString kind;
    QString title;
    ProfileSource source;
    bool operator==(const SourceRow&) const = default;
};

// Most types show their label or their path directly. Ratings and library playlists go through a
// lookup to turn the path into a title, and the playlist name comes from sync, which is why it is
// passed in.
SourceRow sourceRow(const SyncState& sync, const ProfileSource& source)
{
    const auto row = [&](const char16_t* icon, const char16_t* kind, QString title) {
        return SourceRow{QString::fromUtf16(icon), QString::fromUtf16(kind), std::move(title), source};
    };
    switch (source.type) {
    case ProfileSourceType::song: return row(u"music_note", u"Einzelner Song", source.label());
    case ProfileSourceType::folder: return row(u"folder", u"Musikordner", source.label());
    case ProfileSourceType::playlist: return row(u"playlist_play", u"Playlist-Datei", source.label());
    case ProfileSourceType::libraryAll: return row(u"library_music", u"Mediathek: Alle Titel", source.label());
    case ProfileSourceType::libraryArtist: return row(u"person", u"Mediathek: Interpret", source.path);
    case ProfileSourceType::libraryAlbum: return row(u"album", u"Mediathek: Album", source.path);
    case ProfileSourceType::libraryGenre: return row(u"category", u"Mediathek: Genre", source.path);
    case ProfileSourceType::libraryFolder: return row(u"folder", u"Mediathek: Ordner", source.path);
    case ProfileSourceType::libraryComposer: return row(u"music_note", u"Mediathek: Komponist", source.path);
    case ProfileSourceType::libraryYear: return row(u"calendar_month", u"Mediathek: Jahr", source.path);
    case ProfileSourceType::libraryPublisher: return row(u"business", u"Mediathek: Verlag", source.path);
    case ProfileSourceType::libraryRating:
        return row(u"star_outline", u"Mediathek: Bewertung", shownGroupTitle(PageId::Ratings, source.path));
    case ProfileSourceType::libraryPlaylist:
        return row(u"playlist_play", u"Mediathek: Playlist", sync.libraryPlaylistName(source.path));
    }
    // Reached only by a type value without a case above; such a row has an empty kind.
    return row(u"music_note", u"", source.label());
}

class ProfileSourcesModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Resets only when a row differs.
    void setRows(std::vector<SourceRow> rows)
    {
        // A model reset makes the view drop its selection and current item, so a refresh that
        // changes no row must not cause one.
        if (rows == rows_)
            return;
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // Gives null for a row outside the list, which includes the -1 of an invalid index. The
    // pointer leads into rows_ and holds only until the next setRows() that changes the rows.
    const SourceRow* rowAt(int row) const
    {
        return row >= 0 && size_t(row) < rows_.size() ? &rows_[size_t(row)] : nullptr;
    }
    // The list is flat: a valid parent is one of its rows, and those have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        const SourceRow* row = rowAt(index.row());
        if (!row)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return row->title;
        case Qt::ToolTipRole: return row->title;
        case SyncRowIconRole: return row->icon;
        case SyncRowSubtitleRole: return row->kind;
        default: return {};
        }
    }

private:
    std::vector<SourceRow> rows_;
};

class ProfileSourcesBody : public QWidget {
public:
    ProfileSourcesBody(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        text_ = new QLabel(this);
        text_->setObjectName(u"profileSourcesText"_s);
        text_->setTextFormat(Qt::PlainText);
        text_->setWordWrap(true);
        QPalette palette = text_->palette();
        palette.setColor(QPalette::WindowText, themeColors().onSurfaceVariant);
        text_->setPalette(palette);
        layout->addWidget(text_);
        delegate_ = new SyncRowDelegate(SyncRowDelegate::Kind::removable);
        delegate_->setRemoveToolTip(u"Aus Profil entfernen"_s);
        list_ = syncRowList(delegate_, this);
        list_->setObjectName(u"profileSourcesList"_s);
        list_->setFixedHeight(210);
        model_ = new ProfileSourcesModel(list_);
        list_->setModel(model_);
        layout->addWidget(list_);
        // The row is looked up at click time, and an index without a row does nothing. The sync
        // state is tested here as well because the delegate's remove switch is only updated by
        // refresh() and may lag behind.
        QObject::connect(delegate_, &SyncRowDelegate::removeClicked, this, [this](const QModelIndex& index) {
            const SourceRow* row = model_->rowAt(index.row());
            if (row && !page_.sync().syncRunning)
                detach(page_.sync().removeProfileSource(row->source));
        });
    }

    // Returns the card's title and subtitle.
    std::pair<QString, QString> refresh()
    {
        const SyncState& sync = page_.sync();
        const std::optional<SyncProfile> profile = sync.deviceProfiles.profileForManagement();
        if (!profile) {
            showText(u"Ein Geräteprofil merkt sich Mediathek-Auswahlen, Ordner, einzelne Songs und Playlists auf "
                     "diesem PC."_s);
            // Drops the rows of an earlier profile, so the hidden list doesn't keep them.
            model_->setRows({});
            return {u"Geräteprofil"_s, u"Verbinde zuerst ein Handy. Danach wird deine Auswahl dauerhaft diesem "
                                       "Gerät zugeordnet."_s};
        }
        std::vector<SourceRow> rows;
        rows.reserve(size_t(profile->sources().size()));
        for (const ProfileSource& source : profile->sources())
            rows.push_back(sourceRow(sync, source));
        // Has to be read before the move on the next line, after which the content of rows can't
        // be relied on.
        const bool empty = rows.empty();
        model_->setRows(std::move(rows));
        if (empty) {
            showText(u"Noch keine Quellen gespeichert. Wähle oben Musik aus der Mediathek oder füge Songs, Ordner "
                     "und Playlists hinzu."_s);
        } else {
            text_->hide();
            list_->show();
        }
        // Removal should be enabled exactly when no sync runs, so equal values mean the delegate
        // is out of date. If a sync has just started and removal is still enabled, true equals
        // true and it is switched off. The repaint is requested by hand because no model data
        // changed that would cause one.
        if (delegate_->removeEnabled() == sync.syncRunning) {
            delegate_->setRemoveEnabled(!sync.syncRunning);
            list_->viewport()->update();
        }
        return {u"Profil: "_s + profile->name(),
                u"Diese Quellen werden beim nächsten Verbinden dieses Handys automatisch geladen."_s};
    }

private:
    // Switches the body to its hint and hides the list; refresh() does the reverse when there are
    // rows.
    void showText(const QString& text)
    {
        if (text_->text() != text)
            text_->setText(text);
        text_->show();
        list_->hide();
    }

    PageContext& page_;
    QLabel* text_;
    SyncRowDelegate* delegate_;
    QListView* list_;
    ProfileSourcesModel* model_;
};

} // namespace

QWidget* profileSourcesCard(PageContext& page, QWidget* parent)
{
    auto* body = new ProfileSourcesBody(page, nullptr);
    // Title and subtitle are placeholders that the refresh() call below replaces before the card
    // is returned.
    auto* card = new Card(u"badge"_s, u"Geräteprofil"_s, u" "_s, body, parent);
    card->setObjectName(u"profileSourcesCard"_s);
    const auto refresh = [card, body] {
        const auto [title, subtitle] = body->refresh();
        setCardTexts(*card, title, subtitle);
    };
    // The lambda holds plain pointers to card and body. With the card as context object the
    // connection ends when the card is destroyed, so the lambda can't run on it afterwards.
    QObject::connect(&page, &PageContext::changed, card, refresh);
    refresh();
    return card;
}

} // namespace app
