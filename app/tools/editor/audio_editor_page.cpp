/*
 * Builds the page for cutting sections out of a music track and connects it to the editor fields
 * of ToolsState. The constructor creates the widgets once; their handlers write the user's choices
 * to ToolsState or start its tasks. refresh() carries data the other way, from ToolsState into the
 * widgets, and the page keeps small copies of what it last showed so that unchanged parts are not
 * rebuilt. Position signals from the player take a shorter path through followPosition(), which
 * touches just the playhead and the time text. The waveform widget knows nothing of the player: it
 * reports a clicked time through a callback that the page sets.
 */
#include "tools/editor/audio_editor_page.h"

#include "context/page_context.h"
#include "core/task.h"
#include "playback/engine/media_player.h"
#include "playback/playback_state.h"
#include "tools/tools_state.h"
#include "ui/busy_button.h"
#include "ui/card.h"
#include "ui/elided_label.h"
#include "ui/flow_layout.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/range_slider.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace app {

namespace {

// One entry of the fade list. The seconds become the item's value in the combo box, and refresh()
// finds the shown entry by comparing that number with the state.
struct FadeChoice {
    const char* label;
    double seconds;
};
// The values have to stay distinct, because refresh() picks the entry by its number of seconds. A
// fade length in the state that is missing here leaves the box without a match.
constexpr FadeChoice kFades[] = {
    {"Kein Fade", 0.0}, {"0,10 Sekunden", 0.1}, {"0,25 Sekunden", 0.25}, {"0,50 Sekunden", 0.5}};

// Negative input counts as zero and fractions are rounded to the nearest millisecond, so 1499.6 is
// formatted as 1500 ms. The slider labels, the selection text and the time display share this,
// which keeps their wording alike.
QString durationText(double ms) { return formatDuration(std::chrono::milliseconds(qint64(std::llround(std::max(0.0, ms))))); }

// refresh() runs over many controls on each state change, so the setter is called just for those
// whose state really differs.
void setEnabledIfChanged(QWidget* widget, bool enabled)
{
    if (widget->isEnabled() != enabled)
        widget->setEnabled(enabled);
}

// Compares against isVisibleTo(parent) because isVisible() is false for every child while the page
// itself is hidden. With isVisible() a child already set to show would look hidden until the page
// appears.
void setVisibleIfChanged(QWidget* widget, bool visible)
{
    if (widget->isVisibleTo(widget->parentWidget()) != visible)
        widget->setVisible(visible);
}

// The button carries no text, so the tip also serves as the accessible name for screen readers.
QPushButton* iconButton(const QString& iconName, const QString& objectName, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(icon(iconName, 20, themeColors().primary), QString(), parent);
    button->setObjectName(objectName);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    return button;
}

} // namespace

// --- waveform ---

AudioEditorWaveform::AudioEditorWaveform(QWidget* parent) : QWidget(parent)
{
    // The height is constant and the width follows the layout, so the time scale is worked out
    // from the current width on each paint and click.
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// The key names the source of the values and is passed on to the pixmap cache when painting. A new
// key with equal values therefore still needs a repaint. The key is compared first, which spares
// the list comparison when it differs.
void AudioEditorWaveform::setValues(QList<double> values, const QString& key)
{
    if (key == key_ && values == values_)
        return;
    values_ = std::move(values);
    key_ = key;
    update();
}

// Turns a position into a fraction of the duration: 30000 of 120000 ms gives 0.25. durationMs_ is
// at least 1, so the division is defined, and positions beyond either end are clamped. A new
// duration has to be set before the position, since the fraction is not recomputed afterwards.
void AudioEditorWaveform::setProgressMs(qint64 positionMs)
{
    const double progress = std::clamp(double(positionMs) / double(durationMs_), 0.0, 1.0);
    if (progress == progress_)
        return;
    // Both the old and the new playhead are needed, because the old one has to be painted over.
    const double before = std::exchange(progress_, progress);
    // Twenty times a second only the bars between the two playheads change colour and the
    // playhead moves: repaint that strip (a slot wider on each side), not the whole control.
    const double w = width();
    // With 800 pixels and 200 values a slot is 4 wide. Moving from 0.25 to 0.26 then repaints from
    // 200 - 4 - 2 = 194 to 208 + 4 + 2 = 214. Without values there are no bars, and the 2 pixel
    // margin alone covers the playhead.
    const double slot = values_.isEmpty() ? 0.0 : w / double(values_.size());
    // min and max make the strip right for a backward seek too, where the new playhead lies left
    // of the old one.
    const double from = std::min(before, progress) * w - slot - 2;
    const double to = std::max(before, progress) * w + slot + 2;
    // A strip with an infinite or undefined edge cannot be turned into whole pixels, so the whole
    // control is repainted instead.
    if (!std::isfinite(from) || !std::isfinite(to)) {
        update();
        return;
    }
    // toAlignedRect() rounds outwards, so pixels that are only partly covered are repainted as
    // well.
    update(QRectF(from, 0, to - from, height()).toAlignedRect());
}

// refresh() passes the cuts on each run, and the comparison keeps an unchanged list from asking
// for a repaint of its own.
void AudioEditorWaveform::setCuts(const QList<AudioCutRange>& cuts)
{
    if (cuts == cuts_)
        return;
    cuts_ = cuts;
    update();
}

// Same pattern as setCuts(): the selection is pushed on each refresh() and counts only when it
// differs.
void AudioEditorWaveform::setSelection(AudioSelectionRange selection)
{
    if (selection == selection_)
        return;
    selection_ = selection;
    update();
}

// Maps a horizontal position linearly to time. In a control 600 wide showing 120000 ms, x = 150 is
// a quarter of the width and gives 30000. Positions outside the control are clamped to the start
// or the end of the track.
std::optional<qint64> AudioEditorWaveform::seekTargetFor(double x) const
{
    if (width() <= 0)
        return std::nullopt;
    return qint64(std::llround(double(durationMs_) * std::clamp(x / width(), 0.0, 1.0)));
}

// Paints in layers: the bars with the played part first, then the cuts, and the selection frame
// last so that it stays visible over a cut.
void AudioEditorWaveform::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QSizeF size = this->size();
    const AudioWaveformPainter bars(values_, progress_, themeColors().primary, withAlpha(Qt::white, 0.2));
    // The key and the device pixel ratio go along with the size, since the painter for the bars
    // works through pixmaps_, which outlives a single paint.
    pixmaps_.paint(painter, size, key_, bars, devicePixelRatioF());
    // Pixels per millisecond. At 800 pixels and 120000 ms, a cut starting at 30000 and 15000 long
    // is drawn from 200 with a width of 100.
    const double scale = size.width() / double(durationMs_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QIcon scissors = icon(QStringLiteral("content_cut"), 18, withAlpha(Qt::white, 0.7));
    for (const AudioCutRange& cut : cuts_) {
        const QRectF box(cut.startMs * scale, 0, cut.lengthMs() * scale, size.height());
        painter.fillRect(box, withAlpha(QColor(0xF4, 0x43, 0x36), 0.24));
        // The 18 pixel icon is centred by going back 9 from the middle. It keeps its size, so on a
        // very short cut it reaches beyond the coloured box.
        const QPointF centre = box.center();
        scissors.paint(&painter, QRect(int(centre.x()) - 9, int(centre.y()) - 9, 18, 18));
    }
    QPen border(withAlpha(QColor(0xFF, 0xC1, 0x07), 0.9), 2);
    painter.setPen(border);
    painter.setBrush(Qt::NoBrush);
    // The pen is 2 wide and centred on the outline, so the rectangle is inset by 1 to keep the
    // frame inside the selection. For 200 to 300 it starts at 201 and is 98 wide. Selections under
    // 2 pixels would give a negative width, which max() turns into zero.
    const double a = selection_.startMs * scale, b = selection_.endMs * scale;
    painter.drawRect(QRectF(a + 1, 1, std::max(0.0, b - a - 2), size.height() - 2));
}

void AudioEditorWaveform::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Nothing happens while the control has no width or nobody has set onSeek; calling an empty
    // std::function would throw.
    if (const std::optional<qint64> target = seekTargetFor(event->position().x()); target && onSeek)
        onSeek(*target);
}

// --- page ---

AudioEditorPage::AudioEditorPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    // Builds the page from top to bottom, connects the handlers and ends with refresh(). Texts
    // that depend on the state are created empty here and filled there.
    setObjectName(QStringLiteral("audioEditorPage"));
    // The handlers capture these two pointers by value. They point to objects reached through
    // page_, which therefore have to outlive the page.
    ToolsState* tools = &page_.tools();
    PageContext* state = &page_;
    const ThemeColors& colors = themeColors();
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // 1.
    auto* buttons = new QHBoxLayout;
    browse_ = new QPushButton(icon(QStringLiteral("folder_open"), 18, colors.primary),
                              QStringLiteral("Datei durchsuchen"), body);
    browse_->setObjectName(QStringLiteral("editorBrowse"));
    pick_ = new QPushButton(icon(QStringLiteral("library_music"), 18, colors.primary),
                            QStringLiteral("Aus Mediathek wählen"), body);
    pick_->setObjectName(QStringLiteral("editorPick"));
    buttons->addWidget(browse_);
    buttons->addWidget(pick_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    // 2.
    empty_ = textLabel(QStringLiteral("Wähle eine Musikdatei, um die Wellenform und Schnittwerkzeuge zu öffnen."),
                       TextRole::BodyMedium, colors.onSurfaceVariant, body);
    empty_->setObjectName(QStringLiteral("editorEmpty"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 24, 0, 24);
    layout->addWidget(empty_);

    // Everything that needs an open track sits in this one widget, so refresh() can swap it with
    // the hint text by toggling two widgets.
    trackBlock_ = new QWidget(body);
    trackBlock_->setObjectName(QStringLiteral("editorTrack"));
    auto* track = new QVBoxLayout(trackBlock_);
    track->setContentsMargins(0, 0, 0, 0);
    track->setSpacing(12);
    layout->addWidget(trackBlock_);

    // 3.
    title_ = textLabel(QString(), TextRole::TitleMedium, colors.onSurface, trackBlock_);
    title_->setObjectName(QStringLiteral("editorTitle"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    path_ = new ElidedLabel(QString(), themeFont(TextRole::BodySmall), 1, colors.onSurfaceVariant, trackBlock_);
    path_->setObjectName(QStringLiteral("editorPath"));
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    heading->addWidget(title_);
    heading->addWidget(path_);
    track->addLayout(heading);

    // 4.
    waveform_ = new AudioEditorWaveform(trackBlock_);
    waveform_->setObjectName(QStringLiteral("editorWaveform"));
    // The waveform reports milliseconds, while the player's seek takes a value a thousand times
    // larger, as in the step buttons below. The player is looked up on each click because there
    // may be none.
    waveform_->onSeek = [tools](qint64 ms) {
        if (const QPointer<MediaPlayer> player = tools->audioEditorPlayer())
            detach(player->seek(ms * 1000));
    };
    track->addWidget(waveform_);

    // 5.
    auto* transport = new QHBoxLayout;
    back_ = iconButton(QStringLiteral("replay_5"), QStringLiteral("editorBack"), QStringLiteral("5 Sekunden zurück"),
                       trackBlock_);
    play_ = iconButton(QStringLiteral("play_arrow"), QStringLiteral("editorPlay"), QStringLiteral("Wiedergabe"),
                       trackBlock_);
    forward_ = iconButton(QStringLiteral("forward_5"), QStringLiteral("editorForward"),
                          QStringLiteral("5 Sekunden vor"), trackBlock_);
    time_ = textLabel(QString(), TextRole::BodyMedium, colors.onSurface, trackBlock_, false);
    time_->setObjectName(QStringLiteral("editorTime"));
    startCursor_ = new QPushButton(QStringLiteral("Start = Cursor"), trackBlock_);
    startCursor_->setObjectName(QStringLiteral("editorStartCursor"));
    endCursor_ = new QPushButton(QStringLiteral("Ende = Cursor"), trackBlock_);
    endCursor_->setObjectName(QStringLiteral("editorEndCursor"));
    transport->addWidget(back_);
    transport->addWidget(play_);
    transport->addWidget(forward_);
    transport->addSpacing(8);
    transport->addWidget(time_);
    transport->addStretch(1);
    transport->addWidget(startCursor_);
    transport->addWidget(endCursor_);
    track->addLayout(transport);

    // 6.
    slider_ = new RangeSlider(trackBlock_);
    slider_->setObjectName(QStringLiteral("editorRange"));
    // Uses the same formatter as the selection text, so both show a time in the same way.
    slider_->setLabelText([](double ms) { return durationText(ms); });
    track->addWidget(slider_);

    // 7.
    auto* selectionRow = new QHBoxLayout;
    selectionText_ = textLabel(QString(), TextRole::BodyMedium, colors.onSurface, trackBlock_, false);
    selectionText_->setObjectName(QStringLiteral("editorSelection"));
    addCut_ = new QPushButton(icon(QStringLiteral("add"), 18, colors.primary),
                              QStringLiteral("Schnittbereich hinzufügen"), trackBlock_);
    addCut_->setObjectName(QStringLiteral("editorAddCut"));
    selectionRow->addWidget(selectionText_);
    selectionRow->addStretch(1);
    selectionRow->addWidget(addCut_);
    track->addLayout(selectionRow);

    // 8.
    chipBox_ = new QWidget(trackBlock_);
    chipBox_->setObjectName(QStringLiteral("editorCuts"));
    // Given chipBox_ as its parent, the layout installs itself there. refreshChips() reaches it
    // through chipBox_->layout(), so no pointer is kept.
    new FlowLayout(chipBox_, 8, 8);
    track->addWidget(chipBox_);
    clearCuts_ = textButton(QStringLiteral("clear_all"), QStringLiteral("editorClearCuts"), trackBlock_);
    clearCuts_->setText(QStringLiteral("Alle entfernen"));
    track->addWidget(clearCuts_, 0, Qt::AlignLeft);
    noCuts_ = textLabel(
        QStringLiteral("Noch keine Schnittbereiche. Setze die beiden Regler auf den zu entfernenden Abschnitt."),
        TextRole::BodySmall, colors.onSurfaceVariant, trackBlock_);
    noCuts_->setObjectName(QStringLiteral("editorNoCuts"));
    track->addWidget(noCuts_);

    // 9.
    auto* options = new QWidget(trackBlock_);
    auto* optionsLayout = new FlowLayout(options, 16, 12);
    format_ = new ToolOptionField(QStringLiteral("Exportformat"), QStringLiteral("editorFormat"), options);
    // Its title and choices depend on the chosen format, so it starts without either and is filled
    // by showQualities() in refresh().
    quality_ = new ToolOptionField(QString(), QStringLiteral("editorQuality"), options);
    fade_ = new ToolOptionField(QStringLiteral("Fade an Schnitten"), QStringLiteral("editorFade"), options);
    for (ToolOptionField* field : {format_, quality_, fade_}) {
        field->box()->setMinimumWidth(180);
        optionsLayout->addWidget(field);
    }
    const SwitchRow loudness = switchRow(QStringLiteral("Lautheit normalisieren"), QStringLiteral("Ziel: -16 LUFS"), options);
    loudness_ = loudness.box;
    loudness_->setObjectName(QStringLiteral("editorLoudness"));
    optionsLayout->addWidget(loudness.widget);
    // The formats and fades do not change while the page lives, so they are added once here, with
    // the id or the seconds as the value that the chosen signal hands back.
    for (const AudioConversionFormat& format : audioConversionFormats())
        format_->addChoice(format.label, format.id);
    for (const FadeChoice& choice : kFades)
        fade_->addChoice(QString::fromUtf8(choice.label), choice.seconds);
    track->addWidget(options);

    // 10 and 11.
    auto* folderRow = new QHBoxLayout;
    folder_ = new QPushButton(icon(QStringLiteral("folder"), 18, colors.primary), QStringLiteral("Zielordner wählen"),
                              trackBlock_);
    folder_->setObjectName(QStringLiteral("editorChooseFolder"));
    beside_ = textButton(QStringLiteral("undo"), QStringLiteral("editorBesideOriginal"), trackBlock_);
    beside_->setText(QStringLiteral("Neben Original speichern"));
    folderRow->addWidget(folder_);
    folderRow->addWidget(beside_);
    folderRow->addStretch(1);
    track->addLayout(folderRow);
    target_ = new ElidedLabel(QString(), themeFont(TextRole::BodySmall), 1, colors.onSurfaceVariant, trackBlock_);
    target_->setObjectName(QStringLiteral("editorTarget"));
    track->addWidget(target_);

    // 12 to 14.
    status_ = textLabel(QString(), TextRole::BodyMedium, colors.onSurface, trackBlock_);
    status_->setObjectName(QStringLiteral("editorStatus"));
    track->addWidget(status_);
    auto* saveRow = new QHBoxLayout;
    save_ = std::make_unique<BusyButton>(busyButton(QStringLiteral("save"), QStringLiteral("editorSave"), trackBlock_));
    cancel_ = new QPushButton(icon(QStringLiteral("stop"), 18, colors.primary), QStringLiteral("Abbrechen"),
                              trackBlock_);
    cancel_->setObjectName(QStringLiteral("editorCancel"));
    saveRow->addWidget(save_->button);
    saveRow->addWidget(cancel_);
    saveRow->addStretch(1);
    track->addLayout(saveRow);

    column->addWidget(new Card(QStringLiteral("content_cut"), QStringLiteral("Musik schneiden"),
                               QStringLiteral("Markiere Bereiche, die entfernt werden sollen. Mehrere Schnitte werden "
                                              "in der richtigen Reihenfolge zusammengefügt."),
                               body));
    column->addStretch(1);

    // Looks the player up at the time of the click instead of keeping the one from construction.
    // The QPointer turns null if the player is destroyed.
    auto player = [tools] { return QPointer<MediaPlayer>(tools->audioEditorPlayer()); };
    connect(browse_, &QPushButton::clicked, this, [tools] { detach(tools->browseAudioEditorFile()); });
    connect(pick_, &QPushButton::clicked, this, [tools] { detach(tools->pickAudioEditorLibraryTrack()); });
    connect(back_, &QPushButton::clicked, this, [tools, player] {
        // Stepping back stops at the start: from 3000 ms the result is max(0, -2000) = 0. The step
        // is worked out in milliseconds and scaled afterwards.
        if (const QPointer<MediaPlayer> p = player(); p && !tools->audioEditorSaving)
            detach(p->seek(std::max<qint64>(0, tools->audioEditorPosition - 5000) * 1000));
    });
    connect(forward_, &QPushButton::clicked, this, [tools, player] {
        // Stepping forward stops at the end: at 118000 of 120000 ms the sum of 123000 is cut to
        // 120000.
        if (const QPointer<MediaPlayer> p = player(); p && !tools->audioEditorSaving)
            detach(p->seek(std::min(tools->audioEditorDurationMs(), tools->audioEditorPosition + 5000) * 1000));
    });
    connect(play_, &QPushButton::clicked, this, [tools, player] {
        const QPointer<MediaPlayer> p = player();
        if (!p || tools->audioEditorSaving)
            return;
        detach(p->playing() ? p->pause() : p->play());
    });
    connect(startCursor_, &QPushButton::clicked, this, [tools] { tools->setAudioEditorSelectionStart(); });
    connect(endCursor_, &QPushButton::clicked, this, [tools] { tools->setAudioEditorSelectionEnd(); });
    // Writes the handle positions straight into the selection. The waveform frame and the
    // selection text take them from there in refresh().
    connect(slider_, &RangeSlider::valuesChanged, this, [tools, state](double start, double end) {
        if (!tools->audioEditorSaving)
            state->setState([&] { tools->audioEditorSelection = {start, end}; });
    });
    connect(addCut_, &QPushButton::clicked, this, [tools] {
        if (!tools->audioEditorSaving)
            tools->addAudioEditorCut();
    });
    connect(clearCuts_, &QPushButton::clicked, this, [tools, state] {
        if (!tools->audioEditorSaving)
            state->setState([tools] { tools->audioEditorCuts.clear(); });
    });
    // A format's last quality: the cutter's choice when none is made.
    const auto lastQuality = [](const AudioConversionFormat& format) {
        // last() must not be called on an empty list, so a format without qualities yields an
        // empty string.
        return format.qualities.isEmpty() ? QString() : format.qualities.last().value;
    };
    connect(format_, &ToolOptionField::chosen, this, [tools, state, lastQuality](const QVariant& value) {
        if (tools->audioEditorSaving || !value.isValid())
            return;
        // The id is stored from the format that was looked up, not from the raw value, so id and
        // quality come from the same entry.
        const AudioConversionFormat& format = audioConversionFormatFor(value.toString());
        state->setState([&] {
            tools->audioEditorFormatId = format.id;
            // Qualities belong to a format, so a change of format replaces the old choice in the
            // same state change. Otherwise the state could hold a quality that the new format does
            // not offer.
            tools->audioEditorQuality = lastQuality(format);
        });
    });
    connect(quality_, &ToolOptionField::chosen, this, [tools, state, lastQuality](const QVariant& value) {
        if (tools->audioEditorSaving)
            return;
        // An entry without a value means no explicit choice and is stored as the last quality of
        // the current format.
        const QString fallback = lastQuality(tools->audioEditorFormat());
        state->setState([&] { tools->audioEditorQuality = value.toString().isEmpty() ? fallback : value.toString(); });
    });
    connect(fade_, &ToolOptionField::chosen, this, [tools, state](const QVariant& value) {
        if (!tools->audioEditorSaving)
            state->setState([&] { tools->audioEditorFadeSeconds = value.toDouble(); });
    });
    connect(loudness_, &QCheckBox::toggled, this, [tools, state](bool on) {
        if (!tools->audioEditorSaving)
            state->setState([&] { tools->audioEditorNormalizeLoudness = on; });
    });
    connect(folder_, &QPushButton::clicked, this, [tools] { detach(tools->chooseAudioEditorOutputDirectory()); });
    // An unset directory stands for saving next to the original. refresh() then changes the target
    // text and hides this button.
    connect(beside_, &QPushButton::clicked, this,
            [tools, state] { state->setState([tools] { tools->audioEditorOutputDirectory.reset(); }); });
    // Repeats the conditions under which refresh() enables the button, so a click that arrives
    // before the next refresh starts neither a second save nor one without cuts.
    connect(save_->button, &QPushButton::clicked, this, [tools] {
        if (!tools->audioEditorSaving && !tools->audioEditorCuts.isEmpty())
            detach(tools->saveAudioEdit());
    });
    connect(cancel_, &QPushButton::clicked, this, [tools] { tools->cancelAudioEdit(); });

    // The page is the context object of these connections, so they end when either the page or the
    // player is destroyed. Play state and duration affect several controls and go through the full
    // refresh().
    if (MediaPlayer* p = tools->audioEditorPlayer()) {
        // Stream values: only the cursor, the time and the progress follow them.
        connect(p, &MediaPlayer::positionChanged, this, [this] { followPosition(); });
        connect(p, &MediaPlayer::playingChanged, this, [this] { refresh(); });
        connect(p, &MediaPlayer::durationChanged, this, [this] { refresh(); });
    }
    // Has to come last, because refresh() uses every widget created above.
    refresh();
}

// Defined here because the header only declares BusyButton, and deleting it through the unique_ptr
// needs the complete type. saveButton() is out of line for the same reason.
AudioEditorPage::~AudioEditorPage() = default;

QPushButton* AudioEditorPage::saveButton() const { return save_->button; }

// Called for each position signal and from refresh(). Without an open track the time and waveform
// are hidden, so there is nothing to update.
void AudioEditorPage::followPosition()
{
    const ToolsState& tools = page_.tools();
    if (!tools.audioEditorTrack)
        return;
    const qint64 duration = tools.audioEditorDurationMs();
    waveform_->setProgressMs(tools.audioEditorPosition);
    setTextIfChanged(time_, durationText(double(tools.audioEditorPosition)) + QStringLiteral(" / ")
                                + durationText(double(duration)));
}

// Rebuilds the row of chips when the list of cuts differs from the one last shown. Other state
// changes keep the existing buttons, and with them focus and hover.
void AudioEditorPage::refreshChips()
{
    const ToolsState& tools = page_.tools();
    if (shownCuts_ != tools.audioEditorCuts) {
        shownCuts_ = tools.audioEditorCuts;
        qDeleteAll(chips_);
        chips_.clear();
        ToolsState* editor = &page_.tools();
        PageContext* state = &page_;
        for (qsizetype i = 0; i < shownCuts_.size(); ++i) {
            // The handler captures the cut itself and not its index, as indexes shift when the
            // list changes: after the first of three cuts is removed, the second has index 0.
            // removeOne() takes out the first equal entry, so of two identical cuts one remains.
            const AudioCutRange cut = shownCuts_[i];
            auto* chip = new QPushButton(icon(QStringLiteral("close"), 16, themeColors().onSurfaceVariant),
                                         audioEditorCutLabel(cut), chipBox_);
            chip->setObjectName(QStringLiteral("editorCutChip"));
            chip->setLayoutDirection(Qt::RightToLeft); // the delete mark after the label
            chip->setToolTip(QStringLiteral("Entfernen"));
            connect(chip, &QPushButton::clicked, this, [editor, state, cut] {
                if (editor->audioEditorSaving)
                    return;
                state->setState([&] { editor->audioEditorCuts.removeOne(cut); });
            });
            chipBox_->layout()->addWidget(chip);
            chips_.append(chip);
        }
    }
    // Applied outside the rebuild, since saving starts and ends without any change to the cuts.
    const bool saving = tools.audioEditorSaving;
    for (QPushButton* chip : chips_)
        setEnabledIfChanged(chip, !saving);
}

// Copies the whole editor state into the widgets and can be called at any time. The two buttons
// for choosing a file and the switch between hint and track block come first, because they matter
// without a track as well. After the early return the hidden block keeps its old contents.
void AudioEditorPage::refresh()
{
    const ToolsState& tools = page_.tools();
    const bool saving = tools.audioEditorSaving;
    setEnabledIfChanged(browse_, !saving);
    setEnabledIfChanged(pick_, !saving);
    const bool open = tools.audioEditorTrack.has_value();
    setVisibleIfChanged(empty_, !open);
    setVisibleIfChanged(trackBlock_, open);
    if (!open)
        return;
    const DesktopLibraryTrack& track = *tools.audioEditorTrack;
    const qint64 duration = tools.audioEditorDurationMs();

    setTextIfChanged(title_, track.title() + QStringLiteral(" · ") + track.artist());
    if (path_->text() != track.path())
        path_->setText(track.path());

    // Values are asked for only when the track or its analysis changes.
    const bool analysed = page_.playback().audioReactiveCache.contains(track.normalizedPath());
    const QString key = track.normalizedPath() + (analysed ? QStringLiteral("#analysis") : QString());
    if (key != waveformKey_) {
        waveformKey_ = key;
        waveform_->setValues(page_.tools().audioEditorWaveformFor(track), key);
    }
    // The duration goes in before followPosition(), because the playhead fraction is computed from
    // it.
    waveform_->setDuration(duration);
    waveform_->setCuts(tools.audioEditorCuts);
    waveform_->setSelection(tools.audioEditorSelection);
    followPosition();

    const MediaPlayer* player = tools.audioEditorPlayer();
    // Without a player the button shows the play symbol.
    const bool playing = player && player->playing();
    // playingShown_ starts as false, matching the play symbol set in the constructor. The icon is
    // made again when the state flips or the button has none.
    if (playing != playingShown_ || play_->icon().isNull()) {
        playingShown_ = playing;
        play_->setIcon(icon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), 20, themeColors().primary));
        play_->setToolTip(playing ? QStringLiteral("Pause") : QStringLiteral("Wiedergabe"));
    }
    // The casts give the braced list one common element type. Chips, the save button and the two
    // file buttons are handled elsewhere in the refresh, and the cancel button has to stay usable
    // during a save.
    for (QWidget* control : {static_cast<QWidget*>(back_), static_cast<QWidget*>(play_),
                             static_cast<QWidget*>(forward_), static_cast<QWidget*>(startCursor_),
                             static_cast<QWidget*>(endCursor_), static_cast<QWidget*>(slider_),
                             static_cast<QWidget*>(addCut_), static_cast<QWidget*>(clearCuts_),
                             static_cast<QWidget*>(format_->box()), static_cast<QWidget*>(quality_->box()),
                             static_cast<QWidget*>(fade_->box()), static_cast<QWidget*>(loudness_),
                             static_cast<QWidget*>(folder_)})
        setEnabledIfChanged(control, !saving);

    slider_->setRange(double(duration), audioEditorSliderSteps(duration));
    slider_->setValues(tools.audioEditorSelection.startMs, tools.audioEditorSelection.endMs);
    // The text reads the values back from the slider and not from the state, so it agrees with the
    // handles on screen.
    setTextIfChanged(selectionText_, QStringLiteral("Auswahl zum Entfernen: ")
                                         + durationText(slider_->start()) + QStringLiteral(" – ")
                                         + durationText(slider_->end()));

    const bool hasCuts = !tools.audioEditorCuts.isEmpty();
    refreshChips();
    setVisibleIfChanged(chipBox_, hasCuts);
    setVisibleIfChanged(clearCuts_, hasCuts);
    setVisibleIfChanged(noCuts_, !hasCuts);

    const AudioConversionFormat& format = tools.audioEditorFormat();
    // The choices of the current format are put in before a quality is selected, since the stored
    // quality belongs to that list.
    quality_->showQualities(format);
    format_->showValue(format.id);
    quality_->showValue(tools.audioEditorQuality);
    // Comparing doubles exactly works here because the stored number is the one taken from the
    // list, with no arithmetic between. With 0.25 stored, the loop ends with index 2; without a
    // match it stays -1.
    int fadeIndex = -1;
    for (int i = 0; i < fade_->box()->count(); ++i) {
        if (fade_->box()->itemData(i).toDouble() == tools.audioEditorFadeSeconds)
            fadeIndex = i;
    }
    fade_->showIndex(fadeIndex);
    setCheckedQuietly(loudness_, tools.audioEditorNormalizeLoudness);

    setVisibleIfChanged(beside_, tools.audioEditorOutputDirectory.has_value());
    // The directory is dereferenced only when it is set; otherwise the text says that the file
    // goes next to the original.
    const QString target = tools.audioEditorOutputDirectory ? QStringLiteral("Ziel: ") + *tools.audioEditorOutputDirectory
                                                            : QStringLiteral("Ziel: neben der Originaldatei");
    if (target_->text() != target)
        target_->setText(target);
    setTextIfChanged(status_, tools.audioEditorStatus);
    setVisibleIfChanged(status_, !tools.audioEditorStatus.isEmpty());

    // During a save the button is left as show() put it. Otherwise it is enabled only with at
    // least one cut, because without cuts there is nothing to remove.
    save_->show(saving, saving ? QStringLiteral("Schneide Datei …") : QStringLiteral("Geschnittene Datei speichern"));
    if (!saving)
        setEnabledIfChanged(save_->button, hasCuts);
    setVisibleIfChanged(cancel_, saving);
}

} // namespace app

namespace app {

// The page is created without a parent, so whoever calls this has to give it one or delete it.
QWidget* ToolsState::audioEditorPage() { return new AudioEditorPage(page_); }

} // namespace app

#include "moc_audio_editor_page.cpp"
