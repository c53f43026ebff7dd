/*
 * Shows the converter's state as a page and turns clicks into changes of that state. ToolsState
 * holds the queued files, the chosen options and the progress of the run; the widgets keep only a
 * copy for display. The constructor builds the widgets and connects them to ToolsState, and
 * refresh() carries the state back into them, so a handler changes the state and leaves the
 * widgets alone. The file list works the same way: model, delegate and view share one path list
 * and one lock flag, and a removal goes out through a callback instead of editing the model.
 */
#include "tools/converter/audio_converter_page.h"

#include "context/page_context.h"
#include "core/platform/platform_path.h"
#include "core/task.h"
#include "document/desktop_library_track.h"
#include "tools/tools_state.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace app {

namespace {

// Limits the whole file box, frame and margins included; refresh() derives the height of the list
// inside it from this value.
constexpr int kFileBoxMaxHeight = 190;
// Side of the square remove button; in a 40 px row it leaves 6 px above and below.
constexpr int kRemoveSide = 28;

// Cuts the path before its last separator. With "/" as separator, "/music/a.mp3" gives "/music";
// "a.mp3" and "/a.mp3" both give an empty string, because a separator that is absent (-1) or at
// position 0 counts as no folder.
QString folderPart(const QString& path)
{
    const qsizetype at = path.lastIndexOf(pathSeparator());
    return at <= 0 ? QString() : path.left(at);
}

// The position of the value in the list, which is also its row in the drop-down as long as that
// was filled in list order. A value the list lacks gives -1.
int indexOfValue(const QList<ConverterChoice>& choices, const QString& value)
{
    for (qsizetype i = 0; i < choices.size(); ++i) {
        if (choices[i].value == value)
            return int(i);
    }
    return -1;
}

// Compares first, because refresh() passes through here for many widgets and mostly finds nothing
// to change.
void setEnabledIfChanged(QWidget* widget, bool enabled)
{
    if (widget->isEnabled() != enabled)
        widget->setEnabled(enabled);
}

// isVisibleTo(parent) tells whether the widget itself is hidden, even while the page around it is
// not on screen. isVisible() would be false for the whole of a hidden page and so report a
// difference where there is none. The widget needs a parent.
void setVisibleIfChanged(QWidget* widget, bool visible)
{
    if (widget->isVisibleTo(widget->parentWidget()) != visible)
        widget->setVisible(visible);
}

// Skips the repaint and the new size calculation that setting a button's text brings.
void setButtonTextIfChanged(QPushButton* button, const QString& text)
{
    if (button->text() != text)
        button->setText(text);
}

} // namespace

// The list is built at the first call and lives until the program ends, so the reference stays
// valid. "source" is also the default in AudioConversionSettings and the value the page falls back
// to, so all three have to stay the same.
const QList<ConverterChoice>& converterSampleRateChoices()
{
    static const QList<ConverterChoice> choices{{QStringLiteral("Wie Original"), QStringLiteral("source")},
                                                {QStringLiteral("44,1 kHz"), QStringLiteral("44100")},
                                                {QStringLiteral("48 kHz"), QStringLiteral("48000")}};
    return choices;
}

// The order fixes the rows of the drop-down: "source" is row 0, "2" row 1 and "1" row 2. The
// constructor and refresh() both read this list, so a new entry needs adding only here.
const QList<ConverterChoice>& converterChannelChoices()
{
    static const QList<ConverterChoice> choices{{QStringLiteral("Wie Original"), QStringLiteral("source")},
                                                {QStringLiteral("Stereo"), QStringLiteral("2")},
                                                {QStringLiteral("Mono"), QStringLiteral("1")}};
    return choices;
}

// --- model ---

void ConverterFileModel::setFiles(const QStringList& files)
{
    // An unchanged list must not reset the model, since a reset makes the view drop and rebuild
    // its rows at every refresh().
    if (files == files_)
        return;
    // The list has to change between the two reset calls; they tell the view to forget its old
    // indexes and then to read the new row count.
    beginResetModel();
    files_ = files;
    endResetModel();
}

void ConverterFileModel::setLocked(bool locked)
{
    if (locked == locked_)
        return;
    // No row's text depends on the lock, but the delegate paints the remove icon by it, so the
    // whole range is reported as changed to have it repainted. With no files there is no first or
    // last index to report.
    locked_ = locked;
    if (!files_.isEmpty())
        emit dataChanged(index(0), index(int(files_.size()) - 1));
}

int ConverterFileModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: rows exist only under the invalid root index, and a row has no children.
    return parent.isValid() ? 0 : int(files_.size());
}

QVariant ConverterFileModel::data(const QModelIndex& index, int role) const
{
    // Answers a stale index past the end with an empty value instead of reading outside the list.
    if (!index.isValid() || index.row() >= files_.size())
        return {};
    if (role == Qt::DisplayRole)
        return fileNameOf(files_[index.row()]);
    if (role == Qt::ToolTipRole)
        return files_[index.row()];
    return {};
}

// --- row ---

QRect ConverterFileRow::removeRect(const QRect& row)
{
    // QRect::right() is the last pixel inside, hence the + 1. In a row from x = 0 to 399 the
    // button starts at 399 - 6 - 28 + 1 = 366 and ends at 393, leaving 6 px free at the edge.
    // Painting, clicks and tooltips all use this rectangle, so the icon and its click area move
    // together.
    return QRect(row.right() - 6 - kRemoveSide + 1, row.top() + (row.height() - kRemoveSide) / 2, kRemoveSide,
                 kRemoveSide);
}

ConverterFileDelegate::ConverterFileDelegate(const ConverterFileModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

QSize ConverterFileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The height is what counts; the list stretches each row to the viewport, and a width of 1
    // never asks for more room than there is.
    return {1, ConverterFileRow::kHeight};
}

void ConverterFileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const
{
    const ThemeColors& colors = themeColors();
    const QRect row = option.rect;
    // Reads the path straight from the model's list, so the index must belong to that same model
    // and be in range.
    const QString& path = model_.files()[index.row()];
    // The view paints its rows with one painter, so font and pen are put back at the end.
    painter->save();
    const QRect glyph(row.left() + 8, row.top() + (row.height() - 20) / 2, 20, 20);
    painter->setFont(iconFont(20));
    painter->setPen(colors.primary);
    painter->drawText(glyph, Qt::AlignCenter, QStringLiteral("audio_file"));

    const QRect remove = ConverterFileRow::removeRect(row);
    const int textLeft = glyph.right() + 10;
    // The room between icon and remove button, for name and folder together. In a row 400 px wide
    // the text starts at 37 and the button at 366, so 366 - 8 - 37 = 321 px remain; a very narrow
    // row gives 0 instead of a negative width.
    const int textWidth = std::max(0, remove.left() - 8 - textLeft);
    const QFont nameFont = themeFont(TextRole::BodyMedium);
    const QFont folderFont = themeFont(TextRole::BodySmall);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics folderMetrics(folderFont);
    const QString name = fileNameOf(path);
    // The name takes what it needs, up to three fifths of the room, so that a long one still
    // leaves space for the folder. Of 321 px it gets at most 192.
    const int nameWidth = std::min(nameMetrics.horizontalAdvance(name), textWidth * 3 / 5);
    painter->setFont(nameFont);
    painter->setPen(colors.onSurface);
    painter->drawText(QRect(textLeft, row.top(), nameWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(name, Qt::ElideRight, nameWidth));
    const int folderLeft = textLeft + nameWidth + 10;
    // The folder gets the rest: after a name of 192 px it starts at 239 and has 119 px, after one
    // of 100 px it has 211.
    const int folderWidth = std::max(0, textLeft + textWidth - folderLeft);
    painter->setFont(folderFont);
    painter->setPen(colors.onSurfaceVariant);
    painter->drawText(QRect(folderLeft, row.top(), folderWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      folderMetrics.elidedText(folderPart(path), Qt::ElideMiddle, folderWidth));

    painter->setFont(iconFont(18));
    // The faded icon matches mouseReleaseEvent(), which ignores the button while the model is
    // locked.
    painter->setPen(model_.locked() ? withAlpha(colors.onSurfaceVariant, 0.38) : colors.onSurfaceVariant);
    painter->drawText(remove, Qt::AlignCenter, QStringLiteral("close"));
    painter->restore();
}

// --- view ---

ConverterFileView::ConverterFileView(ConverterFileModel& model, std::function<void(int)> remove, QWidget* parent)
    : QListView(parent), model_(model), remove_(std::move(remove))
{
    setObjectName(QStringLiteral("converterFileList"));
    setModel(&model);
    // setItemDelegate() takes no ownership, so the view is made the delegate's parent and deletes
    // it.
    setItemDelegate(new ConverterFileDelegate(model, this));
    // Lets the view measure one row for all, which holds because sizeHint() gives every row the
    // same height.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    QPalette palette = this->palette();
    // Transparent base colour and no filled viewport together let the surrounding box show through
    // behind the rows.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
}

QRect ConverterFileView::removeRectOf(int row) const
{
    // In viewport coordinates, so scrolling is already included. Callers check for row >= 0 first,
    // as row -1 has no rectangle.
    return ConverterFileRow::removeRect(visualRect(model_.index(row)));
}

void ConverterFileView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    // Remembers the row only for a left press on its remove button; any other press stores -1 and
    // so cancels an earlier one. The base class is not called, which keeps its own press handling
    // out.
    pressedRow_ = event->button() == Qt::LeftButton && row >= 0 && removeRectOf(row).contains(position) ? row : -1;
}

void ConverterFileView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    // Clears the remembered row before any return and before the callback, which may change the
    // list. The removal needs press and release on the same row's button: pressing on row 2 and
    // letting go on row 3 does nothing.
    const int pressed = std::exchange(pressedRow_, -1);
    if (event->button() != Qt::LeftButton || row < 0 || row != pressed || !removeRectOf(row).contains(position)
        || model_.locked())
        return;
    if (remove_)
        remove_(row);
}

void ConverterFileView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the second press of a quick pair as a double click. Treating it as a press lets two
    // fast clicks remove two files.
    mousePressEvent(event);
}

bool ConverterFileView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        // The button has its own hint, the rest of the row shows the full path that the painted
        // text may cut, and the space below the rows hides the tooltip.
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = indexAt(help->pos()).row();
        if (row >= 0 && removeRectOf(row).contains(help->pos()))
            QToolTip::showText(help->globalPos(), QStringLiteral("Aus Auswahl entfernen"), viewport());
        else if (row >= 0)
            QToolTip::showText(help->globalPos(), model_.files()[row], viewport());
        else
            QToolTip::hideText();
        // Marks the event as handled, so the base class does not show its own tooltip over this
        // one.
        return true;
    }
    return QListView::viewportEvent(event);
}

// --- options ---

ConverterOptionsBox::ConverterOptionsBox(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ConverterOptionsBox::addField(QWidget* field, int wideWidth)
{
    field->setParent(this);
    fields_.append({field, wideWidth});
    // Tells the surrounding layout that the height for its width has changed.
    updateGeometry();
}

QSize ConverterOptionsBox::sizeHint() const
{
    // One pixel above the limit, so the preferred size is the narrowest one that still sets the
    // fields side by side.
    return {kWideAbove + 1, heightForWidth(kWideAbove + 1)};
}

void ConverterOptionsBox::resizeEvent(QResizeEvent*)
{
    // Positions the fields by the same walk that heightForWidth() measures with, so the height
    // asked for and the real layout agree.
    place(width(), true);
}

int ConverterOptionsBox::place(int width, bool apply) const
{
    // Walks the fields from left to right and returns the total height; with apply it also moves
    // them. The page's fields of 250, 220, 200 and 190 px with three gaps need 896 px. At 900 they
    // fill one line; at 750 the fourth would start at 706 and end at 896, so it wraps.
    constexpr int gap = 12;
    const bool wide = width > kWideAbove;
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    for (const auto& [field, wideWidth] : fields_) {
        const int w = wide ? wideWidth : width;
        const int h = field->sizeHint().height();
        // The test for x > 0 keeps the first field of a line in place even if it is too wide,
        // instead of leaving an empty line above it.
        if (x > 0 && x + w > width) {
            x = 0;
            y += lineHeight + gap;
            lineHeight = 0;
        }
        if (apply)
            field->setGeometry(x, y, w, h);
        x += w + gap;
        lineHeight = std::max(lineHeight, h);
        // Narrow: each field closes its own line, so the wrap test above does not apply here.
        if (!wide) {
            x = 0;
            y += lineHeight + gap;
            lineHeight = 0;
        }
    }
    // The narrow walk adds a gap after the last field too, which is taken off again. Four fields
    // 60 px high give 4 * 72 - 12 = 276; without fields the result is 0, not -12.
    return wide ? y + lineHeight : std::max(0, y - gap);
}

// --- page ---

AudioConverterPage::AudioConverterPage(PageContext& page, QWidget* parent)
    : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(QStringLiteral("audioConverterPage"));
    // The click handlers keep copies of these two pointers, so the page context and its tools must
    // outlive the page.
    ToolsState* tools = &page_.tools();
    PageContext* state = &page_;
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // 1: the buttons.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    browse_ = new QPushButton(icon(QStringLiteral("folder_open"), 18, themeColors().primary),
                              QStringLiteral("Dateien durchsuchen"), body);
    browse_->setObjectName(QStringLiteral("converterBrowse"));
    pick_ = new QPushButton(icon(QStringLiteral("library_music"), 18, themeColors().primary),
                            QStringLiteral("Aus Mediathek wählen"), body);
    pick_->setObjectName(QStringLiteral("converterPick"));
    clear_ = textButton(QStringLiteral("clear_all"), QStringLiteral("converterClear"), body);
    clear_->setText(QStringLiteral("Auswahl leeren"));
    buttons->addWidget(browse_);
    buttons->addWidget(pick_);
    buttons->addWidget(clear_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // 2: the file list.
    fileBox_ = new QFrame(body);
    fileBox_->setObjectName(QStringLiteral("converterFileBox"));
    fileBox_->setFrameShape(QFrame::StyledPanel);
    fileBox_->setMaximumHeight(kFileBoxMaxHeight);
    auto* boxLayout = new QVBoxLayout(fileBox_);
    boxLayout->setContentsMargins(4, 4, 4, 4);
    empty_ = textLabel(QStringLiteral("Noch keine Dateien ausgewählt."), TextRole::BodyMedium,
                       themeColors().onSurfaceVariant, fileBox_);
    empty_->setObjectName(QStringLiteral("converterEmpty"));
    empty_->setContentsMargins(8, 10, 8, 10);
    // Made before the view, which keeps a reference to it. The callback passes only the row to
    // ToolsState; the list on screen changes when refresh() hands over the new files.
    model_ = new ConverterFileModel(this);
    view_ = new ConverterFileView(*model_, [tools](int row) { tools->removeConverterFile(row); }, fileBox_);
    boxLayout->addWidget(empty_);
    boxLayout->addWidget(view_);
    layout->addWidget(fileBox_);

    // 3 and 4: the folder.
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(8);
    folder_ = new QPushButton(icon(QStringLiteral("folder"), 18, themeColors().primary),
                              QStringLiteral("Zielordner wählen"), body);
    folder_->setObjectName(QStringLiteral("converterChooseFolder"));
    beside_ = textButton(QStringLiteral("undo"), QStringLiteral("converterBesideOriginal"), body);
    beside_->setText(QStringLiteral("Neben Original speichern"));
    folderRow->addWidget(folder_);
    folderRow->addWidget(beside_);
    folderRow->addStretch(1);
    layout->addLayout(folderRow);
    target_ = new ElidedLabel(QString(), themeFont(TextRole::BodySmall), 2, themeColors().onSurfaceVariant, body);
    target_->setObjectName(QStringLiteral("converterTarget"));
    layout->addWidget(target_);

    // 5 and 6: the options and the format's description.
    options_ = new ConverterOptionsBox(body);
    options_->setObjectName(QStringLiteral("converterOptions"));
    format_ = new ToolOptionField(QStringLiteral("Zielformat"), QStringLiteral("converterFormat"), options_);
    // Gets no choices here, as they depend on the format; refresh() supplies them through
    // showQualities().
    quality_ = new ToolOptionField(QString(), QStringLiteral("converterQuality"), options_);
    sampleRate_ = new ToolOptionField(QStringLiteral("Abtastrate"), QStringLiteral("converterSampleRate"), options_);
    channels_ = new ToolOptionField(QStringLiteral("Kanäle"), QStringLiteral("converterChannels"), options_);
    options_->addField(format_, 250);
    options_->addField(quality_, 220);
    options_->addField(sampleRate_, 200);
    options_->addField(channels_, 190);
    for (const AudioConversionFormat& format : audioConversionFormats())
        format_->addChoice(format.label, format.id);
    // Entries must go in in list order: refresh() selects these two boxes by the index found in
    // the same lists.
    for (const ConverterChoice& choice : converterSampleRateChoices())
        sampleRate_->addChoice(choice.label, choice.value);
    for (const ConverterChoice& choice : converterChannelChoices())
        channels_->addChoice(choice.label, choice.value);
    layout->addWidget(options_);
    description_ = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, body);
    description_->setObjectName(QStringLiteral("converterDescription"));
    layout->addWidget(description_);

    // 7: the running batch.
    progressBlock_ = new QWidget(body);
    progressBlock_->setObjectName(QStringLiteral("converterProgress"));
    auto* progressLayout = new QVBoxLayout(progressBlock_);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    progressLayout->setSpacing(6);
    bar_ = progressBar(QStringLiteral("converterProgressBar"), progressBlock_);
    counts_ = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, progressBlock_);
    counts_->setObjectName(QStringLiteral("converterCounts"));
    current_ = new ElidedLabel(QString(), themeFont(TextRole::BodySmall), 1, themeColors().onSurfaceVariant,
                               progressBlock_);
    current_->setObjectName(QStringLiteral("converterCurrent"));
    stop_ = new QPushButton(icon(QStringLiteral("stop"), 18, themeColors().primary),
                            QStringLiteral("Nach aktuellem Schritt stoppen"), progressBlock_);
    stop_->setObjectName(QStringLiteral("converterStop"));
    progressLayout->addWidget(bar_);
    progressLayout->addWidget(counts_);
    progressLayout->addWidget(current_);
    progressLayout->addWidget(stop_, 0, Qt::AlignLeft);
    layout->addWidget(progressBlock_);

    // 8 and 9, after the last batch's result line.
    summary_ = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, body);
    summary_->setObjectName(QStringLiteral("converterSummary"));
    summary_->setWordWrap(true);
    layout->addWidget(summary_);
    problems_ = textButton(QStringLiteral("info"), QStringLiteral("converterProblems"), body);
    layout->addWidget(problems_, 0, Qt::AlignLeft);
    // Has no text yet; refresh() writes the number of files or the running notice.
    start_ = new QPushButton(icon(QStringLiteral("play_arrow"), 18, themeColors().onPrimary), QString(), body);
    start_->setObjectName(QStringLiteral("converterStart"));
    layout->addWidget(start_, 0, Qt::AlignLeft);

    column->addWidget(new Card(QStringLiteral("transform"), QStringLiteral("Audio-Konverter"),
                               QStringLiteral("Wandle Musikdateien lokal um. Metadaten werden übernommen; vor jedem "
                                              "Start entscheidest du zwischen Kopie und Ersetzen."),
                               body));
    column->addStretch(1);

    connect(browse_, &QPushButton::clicked, this, [tools] { detach(tools->browseConverterFiles()); });
    connect(pick_, &QPushButton::clicked, this, [tools] { detach(tools->pickConverterLibraryTracks()); });
    connect(clear_, &QPushButton::clicked, this, [tools] { tools->clearConverterFiles(); });
    connect(folder_, &QPushButton::clicked, this, [tools] { detach(tools->chooseAudioConversionOutputDirectory()); });
    connect(beside_, &QPushButton::clicked, this, [state, tools] {
        // The handlers for options test the run themselves, so they do not depend on refresh()
        // having disabled the widgets already. Without an output folder each result goes beside
        // its original.
        if (!tools->conversionRunning)
            state->setState([tools] { tools->conversionOutputDirectory.reset(); });
    });
    connect(format_, &ToolOptionField::chosen, this, [tools](const QVariant& value) {
        if (!tools->conversionRunning && value.isValid())
            tools->setAudioConversionFormat(value.toString());
    });
    // No entry chosen: the format's first quality, the source's rate and channels.
    connect(quality_, &ToolOptionField::chosen, this, [state, tools](const QVariant& value) {
        if (tools->conversionRunning)
            return;
        const QList<AudioConversionQuality>& qualities = tools->audioConversionFormat().qualities;
        const QString first = qualities.isEmpty() ? QString() : qualities.first().value;
        // The inner function refers to local variables, so it is valid only while this handler
        // runs.
        state->setState([&] { tools->conversionQuality = value.toString().isEmpty() ? first : value.toString(); });
    });
    // Turns an empty or invalid choice into "source"; "48000" passes unchanged.
    const auto sourceOr = [](const QVariant& value) {
        return value.toString().isEmpty() ? QStringLiteral("source") : value.toString();
    };
    connect(sampleRate_, &ToolOptionField::chosen, this, [state, tools, sourceOr](const QVariant& value) {
        if (!tools->conversionRunning)
            state->setState([&] { tools->conversionSampleRate = sourceOr(value); });
    });
    connect(channels_, &ToolOptionField::chosen, this, [state, tools, sourceOr](const QVariant& value) {
        if (!tools->conversionRunning)
            state->setState([&] { tools->conversionChannels = sourceOr(value); });
    });
    connect(stop_, &QPushButton::clicked, this, [tools] { tools->stopAudioConversion(); });
    connect(problems_, &QPushButton::clicked, this, [tools] { detach(tools->showConversionProblems()); });
    connect(start_, &QPushButton::clicked, this, [tools] {
        // The same condition by which refresh() enables the button: no run going on and at least
        // one file.
        if (!tools->conversionRunning && !tools->converterFiles.isEmpty())
            detach(tools->startAudioConversion());
    });
    // Fills the texts, choices and visibility left open above, so the page matches the state from
    // the start.
    refresh();
}

void AudioConverterPage::refresh()
{
    const ToolsState& tools = page_.tools();
    const bool running = tools.conversionRunning;
    const bool hasFiles = !tools.converterFiles.isEmpty();

    setEnabledIfChanged(browse_, !running);
    setEnabledIfChanged(pick_, !running);
    setEnabledIfChanged(clear_, !running);
    setVisibleIfChanged(clear_, hasFiles);

    model_->setFiles(tools.converterFiles);
    model_->setLocked(running);
    setVisibleIfChanged(empty_, !hasFiles);
    setVisibleIfChanged(view_, hasFiles);
    // Caps the count before it becomes an int and is multiplied: at most 1000 * 40 = 40000. Any
    // larger list needs the full box height anyway.
    const int rows = int(std::min<qsizetype>(tools.converterFiles.size(), 1000));
    // The 8 px are the box layout's margins, 4 above and 4 below. With a frame of 1 px the limit
    // is 190 - 8 - 2 = 180: three files take 120 px, five would need 200 and scroll within 180.
    const int listHeight =
        std::min(kFileBoxMaxHeight - 8 - 2 * fileBox_->frameWidth(), rows * ConverterFileRow::kHeight);
    if (hasFiles && view_->height() != listHeight)
        view_->setFixedHeight(listHeight);

    setEnabledIfChanged(folder_, !running);
    setVisibleIfChanged(beside_, tools.conversionOutputDirectory.has_value());
    setEnabledIfChanged(beside_, !running);
    const QString target = tools.conversionOutputDirectory
                               ? QStringLiteral("Ziel: ") + *tools.conversionOutputDirectory
                               : QStringLiteral("Ziel: neben jeder Originaldatei");
    if (target_->text() != target)
        target_->setText(target);

    const AudioConversionFormat& format = tools.audioConversionFormat();
    // Comes before showValue() for the quality, because the value can only be selected among the
    // choices of the current format.
    quality_->showQualities(format);
    setTextIfChanged(description_, format.description);
    format_->showValue(format.id);
    quality_->showValue(tools.conversionQuality);
    // A stored value missing from the choices gives -1 here, not the first entry.
    sampleRate_->showIndex(indexOfValue(converterSampleRateChoices(), tools.conversionSampleRate));
    channels_->showIndex(indexOfValue(converterChannelChoices(), tools.conversionChannels));
    // Only the drop-downs themselves are disabled; the fields around them stay enabled.
    for (ToolOptionField* field : {format_, quality_, sampleRate_, channels_})
        setEnabledIfChanged(field->box(), !running);

    setVisibleIfChanged(progressBlock_, running);
    // The texts are updated only while the block is shown. With 3 of 10 processed, 2 done and 1
    // error the line reads "3 von 10 verarbeitet · 2 fertig · 1 Fehler".
    if (running) {
        showProgress(bar_, tools.conversionProcessed, tools.conversionTotal);
        setTextIfChanged(counts_, QString::number(tools.conversionProcessed) + QStringLiteral(" von ")
                                      + QString::number(tools.conversionTotal) + QStringLiteral(" verarbeitet · ")
                                      + QString::number(tools.conversionDone) + QStringLiteral(" fertig · ")
                                      + QString::number(tools.conversionErrors) + QStringLiteral(" Fehler"));
        const QString current =
            tools.conversionCurrentFile.isEmpty() ? QString() : QStringLiteral("Aktuell: ") + tools.conversionCurrentFile;
        if (current_->text() != current)
            current_->setText(current);
        // Between files the name may be empty; hiding the label then takes its line out of the
        // layout.
        setVisibleIfChanged(current_, !current.isEmpty());
        // Once a stop is requested, the button cannot be pressed again in that state.
        setEnabledIfChanged(stop_, !tools.conversionCancelRequested);
    }

    // The last result stays hidden during a run, so old numbers do not stand beside the new
    // progress.
    setVisibleIfChanged(summary_, !running && !tools.conversionSummary.isEmpty());
    setTextIfChanged(summary_, tools.conversionSummary);
    const bool showProblems = !running && !tools.conversionProblems.isEmpty();
    setVisibleIfChanged(problems_, showProblems);
    // The count is written only when there are problems to show, so the hidden button never gets a
    // text with 0.
    if (showProblems)
        setButtonTextIfChanged(problems_,
                               QString::number(tools.conversionProblems.size()) + QStringLiteral(" Problem(e) anzeigen"));

    setButtonTextIfChanged(start_, running ? QStringLiteral("Konvertierung läuft …")
                                           : QString::number(tools.converterFiles.size())
                                                 + QStringLiteral(" Datei(en) konvertieren"));
    setEnabledIfChanged(start_, !running && hasFiles);
}

} // namespace app

#include "moc_audio_converter_page.cpp"
