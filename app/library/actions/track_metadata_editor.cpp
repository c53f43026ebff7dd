/*
 * Shows a dialog with one text field per editable track property and passes the texts on for
 * saving once confirmed. The constructor builds the fields from trackEditorFields and keeps each
 * under its key in fields_, with the two range messages in errors_ under the same keys. trySave
 * checks the range and confirms the dialog only when it is valid. showTrackMetadataEditor opens
 * the dialog, awaits the result and hands values() to saveTrackMetadata; showTrackProperties does
 * the same under another title.
 */
#include "library/actions/track_metadata_editor.h"

#include "context/page_context.h"
#include "library/actions/track_metadata.h"
#include "library/table/track_table_logic.h"
#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/theme.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace app {

namespace {

QLabel* plainLabel(const QString& text, qreal whiteAlpha, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Keeps Qt from treating angle brackets in a file name or path as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, withAlpha(Qt::white, whiteAlpha));
    label->setPalette(palette);
    return label;
}

} // namespace

QString trackFileInfoText(const DesktopLibraryTrack& track)
{
    QString format = fileTypeOf(track.fileName()).toUpper() + QStringLiteral(" · ") + formatBytes(track.sizeBytes());
    // An unknown bitrate drops the last part: "MP3 · size · 320 kbit/s" shrinks to "MP3 · size".
    if (track.bitrateKbps())
        format += QStringLiteral(" · ") + QString::number(*track.bitrateKbps()) + QStringLiteral(" kbit/s");
    return QStringLiteral("Datei: ") + track.fileName() + QLatin1Char('\n') + QStringLiteral("Quelle: ")
        + track.sourceFolder() + QLatin1Char('\n') + QStringLiteral("Format: ") + format;
}

TrackMetadataEditor::TrackMetadataEditor(const DesktopLibraryTrack& track, const QString& title, QWidget* parent)
    : QDialog(parent), track_(track)
{
    setObjectName(QStringLiteral("trackMetadataEditor"));
    setWindowTitle(title);
    const ThemeColors& colors = themeColors();
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto* heading = new QLabel(title, this);
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeFont(TextRole::TitleLarge));
    layout->addWidget(heading);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("trackMetadataScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* column = new QWidget(scroll);
    column->setFixedWidth(kWidth);
    auto* fields = new QVBoxLayout(column);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setSpacing(10);

    info_ = plainLabel(trackFileInfoText(track), 1.0, column);
    QFont small = info_->font();
    small.setPixelSize(12);
    info_->setFont(small);
    fields->addWidget(info_);

    for (const TrackEditorField& spec : trackEditorFields()) {
        const QString key = QString::fromLatin1(spec.key);
        auto* label = plainLabel(QString::fromUtf8(spec.label), 0.85, column);
        auto* edit = new QLineEdit(trackFieldValue(track, key), column);
        edit->setObjectName(key);
        // Only a hint for on-screen keyboards: letters can still be typed, and editedTrackMetadata
        // deals with them on saving.
        if (spec.numeric)
            edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        label->setBuddy(edit);
        fields->addWidget(label);
        fields->addWidget(edit);
        fields_.insert(key, edit);
        // The message label sits hidden under its field until trySave shows it.
        if (key == u"playbackStart" || key == u"playbackEnd") {
            auto* error = plainLabel(QString::fromUtf8(kPlaybackRangeMessage), 1.0, column);
            error->setObjectName(key + QStringLiteral("Error"));
            QPalette palette = error->palette();
            palette.setColor(QPalette::WindowText, colors.error);
            error->setPalette(palette);
            error->hide();
            fields->addWidget(error);
            errors_.insert(key, error);
            // textEdited fires only for input by the user. Both messages and both borders are
            // reset, because a change to the start can also cure an error reported at the end,
            // such as an end before the start.
            connect(edit, &QLineEdit::textEdited, this, [this] {
                for (QLabel* shown : std::as_const(errors_))
                    shown->hide();
                for (const QString& name : errors_.keys())
                    fields_.value(name)->setStyleSheet(QString());
            });
        }
    }
    fields->addWidget(plainLabel(QStringLiteral("Optional: Zum Beispiel „0:12“ für den Beginn und „3:46“ für das "
                                                "Ende. Alles davor bzw. danach wird beim Abspielen übersprungen."),
                                 0.72, column));
    path_ = plainLabel(QStringLiteral("Dateipfad: ") + track.path(), 0.65, column);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    fields->addWidget(path_);
    // The column's layout has to be set before setWidget, or the column would not become visible.
    scroll->setWidget(column);
    // Leaves room for the vertical scroll bar beside the fixed-width column; the horizontal bar is
    // off, so anything wider would be cut off.
    scroll->setFixedWidth(kWidth + scroll->verticalScrollBar()->sizeHint().width() + 4);
    scroll->setMinimumHeight(420);
    layout->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    // Buttons in a QDialog are autoDefault at first, so Enter in a text field would press one.
    // With it off for both buttons, Enter does not trigger either of them from a field.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    actions->addWidget(cancel_);
    save_ = new QPushButton(QStringLiteral("Alle Änderungen speichern"), this);
    save_->setAutoDefault(false);
    save_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; "
                                        "padding: 6px 14px; }")
                             .arg(colors.primary.name(), colors.onPrimary.name()));
    // Goes through trySave rather than confirming directly, so an invalid range keeps the dialog
    // open.
    connect(save_, &QPushButton::clicked, this, &TrackMetadataEditor::trySave);
    actions->addWidget(save_);
    layout->addLayout(actions);
}

void TrackMetadataEditor::trySave()
{
    const QString faulty = invalidPlaybackRangeField(track_, values());
    if (faulty.isEmpty()) {
        confirmDialog(this);
        return;
    }
    // value() gives null for a key that is not in the map.
    QLabel* error = errors_.value(faulty);
    QLineEdit* edit = fields_.value(faulty);
    if (!error || !edit)
        return;
    error->show();
    edit->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; }").arg(themeColors().error.name()));
    // Focus and selection let the user overtype the faulty time at once.
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
    if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("trackMetadataScroll")))
        scroll->ensureWidgetVisible(error);
}

QMap<QString, QString> TrackMetadataEditor::values() const
{
    QMap<QString, QString> values;
    // Contains every field, so editedTrackMetadata finds each key, and an emptied text such as the
    // genre is stored as empty.
    for (auto it = fields_.cbegin(); it != fields_.cend(); ++it)
        values.insert(it.key(), it.value()->text().trimmed());
    return values;
}

QCoro::Task<> showTrackMetadataEditor(PageContext& state, DesktopLibraryTrack track, QString dialogTitle)
{
    const QPointer<PageContext> page(&state);
    // The dialog can be deleted during the wait, for instance together with its parent window; the
    // QPointer then turns null.
    const QPointer<TrackMetadataEditor> dialog
        = new TrackMetadataEditor(track, dialogTitle, dialogParentWindow());
    auto opening = openDialogOnce(dialog);
    const std::optional<bool> result = co_await opening;
    // The dialog and its fields go with the next event-loop turn; the texts are read first.
    if (!isConfirmed(result) || !dialog || !stillShown(page))
        co_return;
    // The texts are passed as a map of their own, so saving no longer depends on the dialog.
    auto saving = saveTrackMetadata(state, std::move(track), dialog->values());
    co_await saving;
}

QCoro::Task<> showTrackProperties(PageContext& page, DesktopLibraryTrack track)
{
    auto showing = showTrackMetadataEditor(page, std::move(track), QStringLiteral("Eigenschaften bearbeiten"));
    co_await showing;
}

} // namespace app

#include "moc_track_metadata_editor.cpp"
