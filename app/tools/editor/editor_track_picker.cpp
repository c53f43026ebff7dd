/*
 * Lets the user pick one library track for the audio editor in a modal dialog. ToolsState opens
 * the dialog and waits for its answer. Typing in the search field narrows the shared model, and
 * the delegate draws each remaining row straight from that same model. A click stores a copy of
 * the track before confirming, so the waiting coroutine can read the choice, release the dialog
 * and open the track's file.
 */
#include "tools/editor/editor_track_picker.h"

#include "context/page_context.h"
#include "library/cover_loader.h"
#include "library/library_state.h"
#include "tools/tools_state.h"
#include "ui/dialog_actions.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

// Keeps a reference to the model, not a copy, so the model must stay alive for as long as rows are
// painted.
EditorTrackDelegate::EditorTrackDelegate(const PickerTrackModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

QSize EditorTrackDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), kHeight};
}

void EditorTrackDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ThemeColors& colors = themeColors();
    const QRect row = option.rect;
    // The row number goes straight to the model, so the view must show this very model with no
    // sorting or filtering proxy in between.
    const DesktopLibraryTrack& track = model_.trackAt(index.row());
    painter->save();
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
        painter->fillRect(row, withAlpha(colors.onSurface, 0.05));
    // Centres the cover vertically: in a 56 pixel row, (56 - 40) / 2 leaves 8 pixels above and
    // below.
    const QRect cover(row.left() + 10, row.top() + (row.height() - kCover) / 2, kCover, kCover);
    // The cover is requested in device pixels and drawn into a logical 40 pixel square: at a ratio
    // of 1.5 the request is for 60 x 60, which keeps it sharp.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Never blocks: a cover still loading or missing shows the album icon meanwhile.
    const CoverLookup lookup =
        CoverLoader::instance().lookup(track.coverPath(), QSize(int(kCover * ratio), int(kCover * ratio)));
    if (lookup.state == CoverState::ready && !lookup.pixmap.isNull()) {
        painter->drawPixmap(cover, lookup.pixmap);
    } else {
        painter->fillRect(cover, colors.surfaceContainerHighest);
        // The word drawn below turns into a symbol only in the icon font; in a text font it would
        // appear as letters.
        painter->setFont(iconFont(22));
        painter->setPen(colors.onSurfaceVariant);
        painter->drawText(cover, Qt::AlignCenter, QStringLiteral("album"));
    }
    // QRect::right() is left + width - 1, so in a row starting at 0 the cover covers 10 to 49 and
    // the text starts at 61.
    const int left = cover.right() + 12;
    paintPickerTrackLines(painter, row, left, track, colors);
    painter->restore();
}

EditorTrackPicker::EditorTrackPicker(QList<DesktopLibraryTrack> tracks, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("editorTrackPicker"));
    setWindowTitle(QStringLiteral("Titel aus der Mediathek wählen"));
    setModal(true);
    resize(720, 520);
    auto* layout = new QVBoxLayout(this);
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("editorPickerSearch"));
    search_->setPlaceholderText(QStringLiteral("Titel, Interpret oder Album suchen"));
    search_->addAction(icon(QStringLiteral("search"), 18, themeColors().onSurfaceVariant), QLineEdit::LeadingPosition);
    layout->addWidget(search_);
    model_ = new PickerTrackModel(std::move(tracks), {}, this);
    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("editorPickerList"));
    list_->setModel(model_);
    // A view does not take ownership of its delegate, so the list is passed as the parent that
    // deletes it.
    list_->setItemDelegate(new EditorTrackDelegate(*model_, list_));
    // Holds because sizeHint gives the same height for every row; rows of differing height would
    // be laid out wrongly.
    list_->setUniformItemSizes(true);
    list_->setMouseTracking(true);
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setObjectName(QStringLiteral("editorPickerCancel"));
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    connect(search_, &QLineEdit::textChanged, model_, &PickerTrackModel::setSearch);
    connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    // The loader is shared and outlives this dialog. With the viewport as context object, the
    // connection ends when the viewport is destroyed, so the captured pointer is not used
    // afterwards.
    QObject::connect(&CoverLoader::instance(), &CoverLoader::coverFinished, list_->viewport(),
                     [viewport = list_->viewport()] { viewport->update(); });
    search_->setFocus();
}

void EditorTrackPicker::choose(int row)
{
    // Also covers the row -1 of an invalid index.
    if (row < 0 || row >= model_->rowCount())
        return;
    // Must be set before the dialog is confirmed, since the waiting coroutine reads it after the
    // answer.
    chosen_ = model_->trackAt(row);
    confirmDialog(this);
}

QCoro::Task<> ToolsState::pickAudioEditorLibraryTrack()
{
    if (page_.library().libraryTracks().isEmpty()) {
        page_.showSnackBar(QStringLiteral("Deine Mediathek ist noch leer."));
        co_return;
    }
    if (audioEditorSaving)
        co_return;
    // Both guarded pointers are needed because the page or the dialog can be destroyed while the
    // coroutine is suspended.
    const QPointer<PageContext> page(&page_);
    const QPointer<EditorTrackPicker> dialog = new EditorTrackPicker(page_.library().libraryTracks(), dialogParentWindow());
    auto asking = openDialog(dialog.data());
    const std::optional<bool> answer = co_await asking;
    if (!dialog)
        co_return;
    // A missing answer and a false one both count as no choice. The track is copied out here,
    // before the dialog is handed over for deletion.
    const std::optional<DesktopLibraryTrack> chosen = answer == true ? dialog->chosen() : std::nullopt;
    dialog->deleteLater();
    if (!stillShown(page) || !chosen)
        co_return;
    auto opening = openAudioEditorFile(chosen->path());
    co_await opening;
}

} // namespace app

#include "moc_editor_track_picker.cpp"
