#include "shell/settings_page.h"

#include "core/task.h"
#include "library/library_state.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/update_date.h"
#include "playback/playback_state.h"
#include "ui/card.h"
#include "ui/icons.h"
#include "shell/settings_seams.h"
#include "shell/settings_tools_seams.h"
#include "shell/sync_page_state.h"
#include "ui/theme.h"
#include "sync/sync_state.h"
#include "tools/tools_state.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace app {

namespace {

struct SectionEntry {
    const char* label;
    const char* icon;
};

constexpr std::array<SectionEntry, kSettingsSectionCount> kSections = {{
    {"Mediathek", "library_music"},
    {"Wiedergabe", "headphones"},
    {"Werkzeuge", "auto_fix_high"},
    {"Ansicht", "view_column"},
    {"Programm", "settings"},
    {"Statistiken", "insights"},
    {"Aktivitäten", "history"},
    {"Sicherung", "backup"},
}};

constexpr std::array<int, 5> kCrossfadeChoices = {0, 2, 4, 6, 8};

QString utf8(const char* text) { return QString::fromUtf8(text); }

QLabel* textLabel(const QString& text, TextRole role, const QColor& color, QWidget* parent, bool wrap = true)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(themeFont(role));
    label->setWordWrap(wrap);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

QWidget* column(QVBoxLayout*& layout, int spacing = 10)
{
    auto* box = new QWidget;
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

// A chip that toggles: icon and label, the selected state drawn by the checked state.
QToolButton* chip(const QString& iconName, const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    button->setCheckable(true);
    button->setToolButtonStyle(iconName.isEmpty() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
    if (!iconName.isEmpty()) {
        button->setIcon(icon(iconName, 18, themeColors().primary));
        button->setIconSize(QSize(18, 18));
    }
    button->setFont(themeFont(TextRole::BodyMedium));
    return button;
}

// A row of widgets that wraps onto further lines as the width demands.
class FlowBox : public QWidget {
public:
    explicit FlowBox(QWidget* parent = nullptr) : QWidget(parent) {}

    void add(QWidget* widget)
    {
        widget->setParent(this);
        items_.append(widget);
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 400)}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(width(), true); }

private:
    int place(int width, bool apply) const
    {
        constexpr int gap = 8;
        int x = 0;
        int y = 0;
        int lineHeight = 0;
        for (QWidget* item : items_) {
            const QSize size = item->sizeHint();
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += lineHeight + gap;
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(x, y, size.width(), size.height());
            x += size.width() + gap;
            lineHeight = qMax(lineHeight, size.height());
        }
        return y + lineHeight;
    }

    QList<QWidget*> items_;
};

// A path on one line, cut with an ellipsis in the middle when it does not fit.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideMiddle, width()));
    }
};

// The small turning ring shown in place of an icon while work runs.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(18, 18);
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(themeColors().primary, 2, Qt::SolidLine, Qt::RoundCap));
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

// A switch with its title and an optional subtitle below.
struct SwitchRow {
    QWidget* widget;
    QCheckBox* box;
    QLabel* subtitle;
};

SwitchRow switchRow(const QString& title, const QString& subtitle, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(2);
    auto* box = new QCheckBox(title, widget);
    box->setFont(themeFont(TextRole::BodyLarge));
    layout->addWidget(box);
    auto* sub = textLabel(subtitle, TextRole::BodySmall, themeColors().onSurfaceVariant, widget);
    sub->setContentsMargins(24, 0, 0, 0);
    sub->setVisible(!subtitle.isEmpty());
    layout->addWidget(sub);
    return {widget, box, sub};
}

void setCheckedQuietly(QAbstractButton* button, bool checked)
{
    if (button->isChecked() == checked)
        return;
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

QString crossfadeChoiceText(int seconds)
{
    return seconds == 0 ? QStringLiteral("Aus") : QString::number(seconds) + QStringLiteral(" s");
}

// The offered crossfade lengths plus a stored one they lack, so showing it changes nothing.
QList<int> crossfadeChoices(int stored)
{
    QList<int> choices(kCrossfadeChoices.begin(), kCrossfadeChoices.end());
    if (!choices.contains(stored)) {
        auto at = std::lower_bound(choices.begin(), choices.end(), stored);
        choices.insert(at, stored);
    }
    return choices;
}

// A push button whose leading icon turns into a spinner while work runs.
struct BusyButton {
    QPushButton* button;
    QLabel* glyph;
    Spinner* spinner;
    QLabel* text;

    void show(bool busy, const QString& label) const
    {
        button->setEnabled(!busy);
        glyph->setVisible(!busy);
        spinner->setVisible(busy);
        setTextIfChanged(text, label);
        button->setMinimumSize(button->layout()->sizeHint());
    }
};

BusyButton busyButton(const QString& iconName, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 6, 14, 6);
    row->setSpacing(8);
    QLabel* glyph = iconLabel(iconName, 18, themeColors().primary, button);
    auto* spinner = new Spinner(button);
    spinner->hide();
    QLabel* text = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, button, false);
    text->setObjectName(objectName + QStringLiteral("Text"));
    row->addWidget(glyph);
    row->addWidget(spinner);
    row->addWidget(text);
    return {button, glyph, spinner, text};
}

QPushButton* textButton(const QString& iconName, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(icon(iconName, 18, themeColors().primary), QString(), parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    return button;
}

QProgressBar* progressBar(const QString& objectName, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    return bar;
}

// A determinate bar at the share, or a busy bar when there is nothing to count yet.
void showProgress(QProgressBar* bar, int done, int total)
{
    constexpr int steps = 1000;
    if (total <= 0) {
        if (bar->maximum() != 0)
            bar->setRange(0, 0);
        return;
    }
    if (bar->maximum() != steps)
        bar->setRange(0, steps);
    const double share = std::clamp(double(done) / double(total), 0.0, 1.0);
    bar->setValue(int(std::lround(share * steps)));
}

// Small dimmed text cut to two lines.
QLabel* statusLabel(const QString& objectName, QWidget* parent)
{
    QLabel* label = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, parent);
    label->setObjectName(objectName);
    label->setMaximumHeight(2 * label->fontMetrics().lineSpacing() + 2);
    return label;
}

void showStatus(QLabel* label, const QString& text)
{
    setTextIfChanged(label, text);
    label->setVisible(!text.isEmpty());
}

bool lacksTempo(const DesktopLibraryTrack& track) { return !track.bpm() || !(*track.bpm() > 0); }

using Refreshers = QList<std::function<void()>>;

// Figures both idle tool cards show, taken again only after the library or the selection
// changed. The selection is looked up through the library's path index: a pass that hashes
// every library path costs far more than the few selected ones.
struct ToolCounts {
    qsizetype libraryTracks = 0;
    qsizetype withoutTempo = 0;
    qsizetype selectedTracks = 0;
    bool selectedWithoutTempo = false;

    // What the counts were taken for; the copy shares the set's storage, so an unchanged
    // selection compares equal at once.
    quint64 revision = ~quint64(0);
    QList<QString> selectionPaths;

    void update(const LibraryState& library)
    {
        const QList<QString>& paths = library.librarySelection.items();
        if (revision == library.libraryTracksRevision() && selectionPaths == paths)
            return;
        const QList<DesktopLibraryTrack>& tracks = library.libraryTracks();
        if (revision != library.libraryTracksRevision()) {
            libraryTracks = tracks.size();
            withoutTempo = std::count_if(tracks.cbegin(), tracks.cend(), lacksTempo);
        }
        selectedTracks = 0;
        selectedWithoutTempo = false;
        for (const QString& path : paths) {
            const DesktopLibraryTrack* track = library.trackForNormalizedPath(path);
            if (!track)
                continue;
            ++selectedTracks;
            selectedWithoutTempo = selectedWithoutTempo || lacksTempo(*track);
        }
        revision = library.libraryTracksRevision();
        selectionPaths = paths;
    }
};

void addToolCounts(SyncPageState& page, const std::shared_ptr<ToolCounts>& counts, Refreshers& refreshers)
{
    refreshers.append([&page, counts] {
        const SettingsToolFields& fields = settingsToolFields(page);
        if (fields.metadataEnrichmentRunning && fields.bpmAnalysisRunning)
            return;
        counts->update(page.library());
    });
}

// The part of a tool card shown while its run goes on: bar, progress text, status, stop.
struct RunPanel {
    QWidget* widget;
    QProgressBar* bar;
    QLabel* progress;
    QLabel* status;
    QPushButton* stop;
};

// Object names are the prefix followed by Progress, ProgressText, Status and StopButton.
RunPanel runPanel(const QString& prefix, QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    RunPanel panel{};
    panel.widget = column(layout, 8);
    panel.widget->setParent(parent);
    panel.bar = progressBar(prefix + QStringLiteral("Progress"), panel.widget);
    layout->addWidget(panel.bar);
    panel.progress = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, panel.widget);
    panel.progress->setObjectName(prefix + QStringLiteral("ProgressText"));
    layout->addWidget(panel.progress);
    panel.status = statusLabel(prefix + QStringLiteral("Status"), panel.widget);
    layout->addWidget(panel.status);
    panel.stop = textButton(QStringLiteral("stop_circle"), prefix + QStringLiteral("StopButton"), panel.widget);
    panel.stop->setText(QStringLiteral("Nach aktuellem Titel stoppen"));
    layout->addWidget(panel.stop, 0, Qt::AlignLeft);
    return panel;
}

// A button of a tool card's idle row; its text is set by the card's refresher.
QPushButton* toolButton(const QString& iconName, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(icon(iconName, 18, themeColors().primary), QString(), parent);
    button->setObjectName(objectName);
    return button;
}

void buildMetadataEnrichment(SyncPageState& page, QObject* context, QVBoxLayout* cards, Refreshers& refreshers,
                             const std::shared_ptr<ToolCounts>& counts)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    const RunPanel run = runPanel(QStringLiteral("metadata"), box);
    QObject::connect(run.stop, &QPushButton::clicked, context, [&page] {
        page.setState([&page] { settingsToolFields(page).metadataEnrichmentCancelRequested = true; });
    });
    body->addWidget(run.widget);

    auto* idle = new QWidget(box);
    auto* idleRow = new QHBoxLayout(idle);
    idleRow->setContentsMargins(0, 0, 0, 0);
    idleRow->setSpacing(10);
    QPushButton* all = toolButton(QStringLiteral("travel_explore"), QStringLiteral("metadataAllButton"), idle);
    QObject::connect(all, &QPushButton::clicked, context,
                     [&page] { startMetadataEnrichment(page, page.library().libraryTracks()); });
    idleRow->addWidget(all);
    QPushButton* selected = toolButton(QStringLiteral("checklist"), QStringLiteral("metadataSelectedButton"), idle);
    QObject::connect(selected, &QPushButton::clicked, context,
                     [&page] { startMetadataEnrichment(page, page.library().selectedMetadataTracks()); });
    idleRow->addWidget(selected);
    idleRow->addStretch();
    body->addWidget(idle);

    refreshers.append([&page, run, idle, all, selected, counts] {
        const SettingsToolFields& fields = settingsToolFields(page);
        run.widget->setVisible(fields.metadataEnrichmentRunning);
        idle->setVisible(!fields.metadataEnrichmentRunning);
        if (fields.metadataEnrichmentRunning) {
            showProgress(run.bar, fields.metadataEnrichmentChecked, fields.metadataEnrichmentTotal);
            setTextIfChanged(run.progress, QString::number(fields.metadataEnrichmentChecked) + QStringLiteral(" von ")
                                           + QString::number(fields.metadataEnrichmentTotal)
                                           + QStringLiteral(" geprüft · ")
                                           + QString::number(fields.metadataEnrichmentCompleted)
                                           + QStringLiteral(" ergänzt"));
            showStatus(run.status, fields.metadataEnrichmentStatus);
            return;
        }
        const qsizetype total = counts->libraryTracks;
        all->setText(QStringLiteral("Alle ") + QString::number(total) + QStringLiteral(" Titel prüfen"));
        all->setEnabled(total > 0);
        const qsizetype chosen = counts->selectedTracks;
        selected->setText(chosen > 0 ? QString::number(chosen) + QStringLiteral(" ausgewählte Titel prüfen")
                                     : QStringLiteral("Erst Titel mit STRG auswählen"));
        selected->setEnabled(chosen > 0);
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("auto_awesome"), QStringLiteral("Meta-Vervollständigung"),
                              QStringLiteral("Ergänzt fehlende Songdaten kostenlos über MusicBrainz, Cover Art Archive "
                                             "und TheAudioDB. Vorhandene Angaben bleiben unverändert; bei MP3 werden "
                                             "ergänzte Werte direkt als ID3-Tags gespeichert."),
                              box));
}

void buildBpmAnalysis(SyncPageState& page, QObject* context, QVBoxLayout* cards, Refreshers& refreshers,
                      const std::shared_ptr<ToolCounts>& counts)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    const RunPanel run = runPanel(QStringLiteral("bpm"), box);
    QObject::connect(run.stop, &QPushButton::clicked, context, [&page] {
        page.setState([&page] { settingsToolFields(page).bpmAnalysisCancelRequested = true; });
        // The decoder of a long file would otherwise run to its end.
        killProcess(page.tools().bpmProcess.data());
    });
    body->addWidget(run.widget);

    auto* idle = new QWidget(box);
    auto* idleRow = new QHBoxLayout(idle);
    idleRow->setContentsMargins(0, 0, 0, 0);
    idleRow->setSpacing(10);
    QPushButton* all = toolButton(QStringLiteral("speed"), QStringLiteral("bpmAllButton"), idle);
    QObject::connect(all, &QPushButton::clicked, context,
                     [&page] { startBpmAnalysis(page, page.library().libraryTracks()); });
    idleRow->addWidget(all);
    QPushButton* selected = toolButton(QStringLiteral("checklist"), QStringLiteral("bpmSelectedButton"), idle);
    QObject::connect(selected, &QPushButton::clicked, context,
                     [&page] { startBpmAnalysis(page, page.library().selectedMetadataTracks()); });
    idleRow->addWidget(selected);
    QPushButton* issues = textButton(QStringLiteral("help_outline"), QStringLiteral("bpmIssuesButton"), idle);
    QObject::connect(issues, &QPushButton::clicked, context, [&page] { showBpmIssueTracks(page); });
    idleRow->addWidget(issues);
    idleRow->addStretch();
    body->addWidget(idle);

    refreshers.append([&page, run, idle, all, selected, issues, counts] {
        const SettingsToolFields& fields = settingsToolFields(page);
        run.widget->setVisible(fields.bpmAnalysisRunning);
        idle->setVisible(!fields.bpmAnalysisRunning);
        if (fields.bpmAnalysisRunning) {
            showProgress(run.bar, fields.bpmAnalysisProcessed, fields.bpmAnalysisTotal);
            setTextIfChanged(run.progress, QString::number(fields.bpmAnalysisProcessed) + QStringLiteral(" von ")
                                           + QString::number(fields.bpmAnalysisTotal)
                                           + QStringLiteral(" analysiert · ") + QString::number(fields.bpmValuesSaved)
                                           + QStringLiteral(" BPM-Werte gespeichert"));
            showStatus(run.status, fields.bpmAnalysisStatus);
            return;
        }
        const qsizetype missing = counts->withoutTempo;
        all->setText(QString::number(missing) + QStringLiteral(" Titel ohne BPM analysieren"));
        all->setEnabled(missing > 0);
        selected->setText(counts->selectedTracks > 0 ? QStringLiteral("Auswahl ohne BPM analysieren")
                                                     : QStringLiteral("Erst Titel mit STRG auswählen"));
        selected->setEnabled(counts->selectedWithoutTempo);
        issues->setVisible(!fields.bpmIssueTracks.isEmpty());
        issues->setText(QString::number(fields.bpmIssueTracks.size()) + QStringLiteral(" unsichere Ergebnisse"));
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("speed"), QStringLiteral("BPM automatisch ermitteln"),
                              QStringLiteral("Analysiert Titel ohne Tempoangabe direkt auf diesem PC. Sichere Ergebnisse "
                                             "werden in der Mediathek gespeichert und bei MP3-Dateien zusätzlich als "
                                             "TBPM-Tag in die Datei geschrieben."),
                              box));
}

void buildMediaMonkey(SyncPageState& page, QObject* context, QVBoxLayout* cards, Refreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    body->addWidget(textLabel(QStringLiteral("Wähle eine geschlossene MediaMonkey-Datenbank oder eine davon erstellte "
                                             "Kopie. Die Originaldatenbank wird nie verändert."),
                              TextRole::BodyMedium, themeColors().onSurfaceVariant, box));
    const BusyButton import = busyButton(QStringLiteral("file_open"), QStringLiteral("mediaMonkeyButton"), box);
    QObject::connect(import.button, &QPushButton::clicked, context, [&page] { detach(importMediaMonkeyDatabase(page)); });
    body->addWidget(import.button, 0, Qt::AlignLeft);

    QVBoxLayout* resultLayout = nullptr;
    QWidget* result = column(resultLayout, 6);
    result->setParent(box);
    QProgressBar* bar = progressBar(QStringLiteral("mediaMonkeyProgress"), result);
    resultLayout->addWidget(bar);
    QLabel* line = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, result);
    line->setObjectName(QStringLiteral("mediaMonkeyResult"));
    resultLayout->addWidget(line);
    QLabel* counts = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, result);
    counts->setObjectName(QStringLiteral("mediaMonkeyCounts"));
    resultLayout->addWidget(counts);
    QLabel* status = statusLabel(QStringLiteral("mediaMonkeyStatus"), result);
    resultLayout->addWidget(status);
    body->addWidget(result);

    refreshers.append([&page, import, result, bar, line, counts, status] {
        const SettingsToolFields& f = settingsToolFields(page);
        import.show(f.mediaMonkeyImportRunning, f.mediaMonkeyImportRunning
                                                    ? QStringLiteral("MediaMonkey-Daten werden übernommen ...")
                                                    : QStringLiteral("MM5.DB auswählen und importieren"));
        result->setVisible(f.mediaMonkeyTotal > 0);
        if (f.mediaMonkeyTotal <= 0)
            return;
        bar->setVisible(f.mediaMonkeyImportRunning);
        showProgress(bar, f.mediaMonkeyChecked, f.mediaMonkeyTotal);
        setTextIfChanged(line, QString::number(f.mediaMonkeyChecked) + QStringLiteral(" von ")
                                   + QString::number(f.mediaMonkeyTotal) + QStringLiteral(" DB-Titeln geprüft · ")
                                   + QString::number(f.mediaMonkeyMatched) + QStringLiteral(" zugeordnet · ")
                                   + QString::number(f.mediaMonkeyMp3Written)
                                   + QStringLiteral(" MP3-Dateien geschrieben"));
        setTextIfChanged(counts, QStringLiteral("Nicht gefunden: ") + QString::number(f.mediaMonkeyNotFound)
                                     + QStringLiteral(" · Nicht eindeutig: ") + QString::number(f.mediaMonkeyAmbiguous)
                                     + QStringLiteral(" · Nicht-MP3 lokal übernommen: ")
                                     + QString::number(f.mediaMonkeyNonMp3Kept) + QStringLiteral(" · Schreibfehler: ")
                                     + QString::number(f.mediaMonkeyWriteErrors));
        showStatus(status, f.mediaMonkeyStatus);
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("move_to_inbox"), QStringLiteral("MediaMonkey-Daten übernehmen"),
                              QStringLiteral("Übernimm Titel, Interpret, Album, Genre, Jahr, BPM, Bewertung, Wiedergaben "
                                             "und weitere Songinformationen aus einer MM5.DB. Die Daten werden passenden "
                                             "MP3-Dateien direkt als ID3-Tags hinzugefügt."),
                              box));
}

void buildUpdates(SyncPageState& page, QObject* context, QVBoxLayout* cards, Refreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 10);
    QLabel* text = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, box);
    text->setObjectName(QStringLiteral("updateText"));
    body->addWidget(text);
    const BusyButton check = busyButton(QStringLiteral("system_update"), QStringLiteral("updateButton"), box);
    QObject::connect(check.button, &QPushButton::clicked, context,
                     [&page] { detach(page.maintenance().checkForUpdates(true)); });
    body->addWidget(check.button, 0, Qt::AlignLeft);

    refreshers.append([&page, text, check] {
        const SettingsToolFields& f = settingsToolFields(page);
        setTextIfChanged(text, QStringLiteral("Installierte Version: 1.5.99\n")
                                   + (f.lastUpdateCheckAt.isEmpty()
                                          ? QStringLiteral("Noch nicht nach Updates gesucht.")
                                          : QStringLiteral("Zuletzt geprüft: ") + formatUpdateDate(f.lastUpdateCheckAt)));
        check.show(f.checkingForUpdates, QStringLiteral("Jetzt nach Updates suchen"));
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("system_update"), QStringLiteral("Programmupdates"),
                              QStringLiteral("Beim Start prüft Zorvik's Music Player automatisch auf neue Versionen. Deine "
                                             "Geräteprofile und lokalen Daten bleiben dabei erhalten."),
                              box));
}

void buildAfterSync(SyncPageState& page, QObject* context, QVBoxLayout* cards, Refreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 10);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(iconLabel(QStringLiteral("power_settings_new"), 22, themeColors().primary, box), 0, Qt::AlignTop);
    SwitchRow shutdown = switchRow(QStringLiteral("PC nach erfolgreichem Sync herunterfahren"),
                                   QStringLiteral("Nach einem fehlerfreien Sync erscheint ein 60-Sekunden-Countdown. Bei "
                                                  "Fehlern oder Abbruch wird nicht heruntergefahren."),
                                   box);
    shutdown.box->setObjectName(QStringLiteral("shutdownSwitch"));
    QObject::connect(shutdown.box, &QCheckBox::toggled, context, [&page](bool on) {
        page.setState([&page, on] { settingsToolFields(page).shutdownAfterSync = on; });
    });
    row->addWidget(shutdown.widget, 1);
    body->addLayout(row);

    auto* abort = new QPushButton(icon(QStringLiteral("cancel_schedule_send"), 18, themeColors().primary),
                                  QStringLiteral("Geplantes Herunterfahren abbrechen"), box);
    abort->setObjectName(QStringLiteral("abortShutdownButton"));
    QObject::connect(abort, &QPushButton::clicked, context, [&page] { detach(abortScheduledWindowsShutdown(page)); });
    body->addWidget(abort, 0, Qt::AlignLeft);

    refreshers.append([&page, box = shutdown.box, abort] {
        const SettingsToolFields& f = settingsToolFields(page);
        setCheckedQuietly(box, f.shutdownAfterSync);
        box->setEnabled(!page.sync().syncRunning);
        abort->setVisible(f.shutdownScheduled);
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("power_settings_new"), QStringLiteral("Nach dem Sync"),
                              QStringLiteral("Lege fest, was die Windows-App nach einem vollständig erfolgreichen Sync tun "
                                             "soll."),
                              box));
}

void buildConnectionNote(QVBoxLayout* cards)
{
    auto* text = textLabel(QStringLiteral("Die PIN wird nur für die aktuelle Verbindung verwendet. Sie wird nicht "
                                          "gespeichert und die Musik bleibt in deinem eigenen WLAN."),
                           TextRole::BodyMedium, themeColors().onSurfaceVariant, nullptr);
    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("security"), QStringLiteral("Verbindung und Sicherheit"),
                              QStringLiteral("Der PC-Sync ist nur aktiv, wenn er in der Android-App gestartet wurde."),
                              text));
}

} // namespace

QString equalizerSummary(const EqualizerSettings& settings)
{
    if (!settings.enabled)
        return QStringLiteral("Ausgeschaltet · ") + settings.presetName + QStringLiteral(" bleibt gespeichert");
    const double preamp = settings.preamp == 0 ? 0.0 : settings.preamp;
    return settings.presetName + QStringLiteral(" aktiv · Vorverstärkung ") + (preamp >= 0 ? QStringLiteral("+") : QString())
        + QString::number(preamp, 'f', 1) + QStringLiteral(" dB");
}

QString crossfadeSubtitle(int seconds)
{
    if (seconds == 0)
        return QStringLiteral("Aus – Titel wechseln ohne Überblendung.");
    return QString::number(seconds) + QStringLiteral(" Sekunden: Der nächste Titel wird sanft eingeblendet.");
}

QString otherAudioLevelLabel(const SpeakingModeSettings& settings)
{
    if (!settings.watchedProcessExecutables.isEmpty())
        return QStringLiteral("Ausgewählte Programme");
    return settings.communicationOnly ? QStringLiteral("Kommunikations-Apps") : QStringLiteral("Andere Audio-Anwendungen");
}

QWidget* SyncPageState::settingsPage() { return new SettingsPage(*this); }

SettingsPage::SettingsPage(SyncPageState& page, QWidget* parent)
    : PageFrame(new QWidget, parent), page_(page)
{
    auto* main = new QVBoxLayout(content());
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);

    auto* chips = new FlowBox;
    for (int index = 0; index < kSettingsSectionCount; ++index) {
        QToolButton* button = chip(utf8(kSections[index].icon), utf8(kSections[index].label), chips);
        button->setObjectName(QStringLiteral("sectionChip"));
        connect(button, &QToolButton::clicked, this, [this, button, index] {
            // A choice chip stays chosen when clicked again.
            setCheckedQuietly(button, true);
            page_.setState([this, index] { page_.settingsSection = index; });
        });
        chips->add(button);
        sectionChips_.append(button);
    }
    main->addWidget(new Card(QStringLiteral("tune"), QStringLiteral("Einstellungsbereich"),
                             QStringLiteral("Wähle einen Bereich, damit nur die dazugehörigen Optionen angezeigt werden."),
                             chips));
    main->addStretch();
    checkFolders();
    refresh();
}

void SettingsPage::refresh()
{
    for (int index = 0; index < sectionChips_.size(); ++index)
        setCheckedQuietly(sectionChips_[index], index == page_.settingsSection);
    if (sinceFolderCheck_.isValid() && sinceFolderCheck_.elapsed() >= kFolderRecheckMs)
        checkFolders();
    if (page_.settingsSection != builtSection_) {
        rebuildSection();
        return;
    }
    for (const auto& refresher : refreshers_)
        refresher();
}

void SettingsPage::rebuildSection()
{
    auto* main = static_cast<QVBoxLayout*>(content()->layout());
    if (sectionBox_) {
        sectionBox_->hide();
        sectionBox_->setParent(nullptr);
        sectionBox_->deleteLater();
    }
    refreshers_.clear();
    QVBoxLayout* cards = nullptr;
    sectionBox_ = column(cards, 0);
    sectionBox_->setObjectName(QStringLiteral("settingsSection"));
    main->insertWidget(1, sectionBox_);
    builtSection_ = page_.settingsSection;
    switch (builtSection_) {
    case 0:
        buildMusicFolders(cards);
        break;
    case 1:
        buildPlayCount(cards);
        buildPlaybackTransitions(cards);
        buildEqualizer(cards);
        buildSpeakingMode(cards);
        break;
    case 2: {
        auto counts = std::make_shared<ToolCounts>();
        addToolCounts(page_, counts, refreshers_);
        buildMetadataEnrichment(page_, this, cards, refreshers_, counts);
        buildBpmAnalysis(page_, this, cards, refreshers_, counts);
        buildMediaMonkey(page_, this, cards, refreshers_);
        break;
    }
    case 3:
        buildDetails(cards);
        break;
    case 4:
        buildUpdates(page_, this, cards, refreshers_);
        buildAfterSync(page_, this, cards, refreshers_);
        buildConnectionNote(cards);
        addForeignCard(cards, QStringLiteral("lightingSlot"), openRgbSettingsCard(page_));
        break;
    case 5:
        addForeignCard(cards, QStringLiteral("statisticsSlot"), libraryStatisticsCard(page_));
        break;
    case 6:
        addForeignCard(cards, QStringLiteral("activitySlot"), syncActivityContent(page_));
        break;
    case 7:
        addForeignCard(cards, QStringLiteral("backupSlot"), backupCard(page_));
        break;
    default:
        break;
    }
    for (const auto& refresher : refreshers_)
        refresher();
}

void SettingsPage::addForeignCard(QVBoxLayout* cards, const QString& slotName, QWidget* card)
{
    cards->addSpacing(18);
    QVBoxLayout* layout = nullptr;
    QWidget* slot = column(layout, 0);
    slot->setObjectName(slotName);
    if (card)
        layout->addWidget(card);
    cards->addWidget(slot);
}

void SettingsPage::checkFolders()
{
    sinceFolderCheck_.start();
    for (const QString& folder : page_.library().sourceFolders) {
        if (checking_.contains(folder))
            continue;
        checking_.insert(folder);
        // A share that is gone can block the lookup for seconds: never on this thread.
        auto* watcher = new QFutureWatcher<bool>(this);
        connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, folder] {
            const bool exists = watcher->result();
            watcher->deleteLater();
            checking_.remove(folder);
            if (reachable_.value(folder, true) == exists && reachable_.contains(folder))
                return;
            page_.setState([this, folder, exists] { reachable_.insert(folder, exists); });
        });
        watcher->setFuture(QtConcurrent::run([folder] { return QFileInfo(folder).isDir(); }));
    }
}

void SettingsPage::buildMusicFolders(QVBoxLayout* cards)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* add = new QPushButton(icon(QStringLiteral("create_new_folder"), 18, themeColors().onPrimaryContainer),
                                QStringLiteral("Musikordner hinzufügen"), box);
    add->setObjectName(QStringLiteral("addFolderButton"));
    connect(add, &QPushButton::clicked, this, [this] { detach(addMusicLibraryFolder(page_)); });
    buttons->addWidget(add);

    auto* rescan = new QPushButton(box);
    rescan->setObjectName(QStringLiteral("rescanButton"));
    auto* rescanRow = new QHBoxLayout(rescan);
    rescanRow->setContentsMargins(12, 6, 14, 6);
    rescanRow->setSpacing(8);
    QLabel* refreshIcon = iconLabel(QStringLiteral("refresh"), 18, themeColors().primary, rescan);
    auto* spinner = new Spinner(rescan);
    spinner->setObjectName(QStringLiteral("scanSpinner"));
    spinner->hide();
    rescanRow->addWidget(refreshIcon);
    rescanRow->addWidget(spinner);
    rescanRow->addWidget(textLabel(QStringLiteral("Jetzt neu einlesen"), TextRole::BodyMedium, themeColors().onSurface,
                                   rescan, false));
    rescan->setMinimumSize(rescanRow->sizeHint());
    connect(rescan, &QPushButton::clicked, this, [this] { detach(page_.library().scanMusicLibrary()); });
    buttons->addWidget(rescan);
    buttons->addStretch();
    body->addLayout(buttons);

    auto* empty = textLabel(QStringLiteral("Noch kein Musikordner hinterlegt. Wähle einen oder mehrere Ordner mit deiner "
                                           "Musik aus."),
                            TextRole::BodyMedium, themeColors().onSurfaceVariant, box);
    empty->setObjectName(QStringLiteral("noFolderText"));
    body->addWidget(empty);

    QVBoxLayout* rowsLayout = nullptr;
    QWidget* rows = column(rowsLayout, 6);
    body->addWidget(rows);

    struct FolderRow {
        QString folder;
        QLabel* icon;
        QLabel* status;
        QToolButton* remove;
    };
    auto built = std::make_shared<QList<FolderRow>>();
    auto shownFolders = std::make_shared<QStringList>();
    shownFolders->append(QStringLiteral("\x1f")); // never a folder list: forces the first build

    refreshers_.append([this, add, rescan, refreshIcon, spinner, empty, rows, rowsLayout, built, shownFolders] {
        const bool scanning = libraryScanRunning(page_);
        add->setEnabled(!scanning);
        rescan->setEnabled(!scanning);
        refreshIcon->setVisible(!scanning);
        spinner->setVisible(scanning);

        const QStringList& folders = page_.library().sourceFolders;
        empty->setVisible(folders.isEmpty());
        if (folders != *shownFolders) {
            *shownFolders = folders;
            built->clear();
            while (QLayoutItem* item = rowsLayout->takeAt(0)) {
                if (QWidget* widget = item->widget()) {
                    widget->hide();
                    widget->setParent(nullptr);
                    widget->deleteLater();
                }
                delete item;
            }
            for (const QString& folder : folders) {
                auto* row = new QWidget(rows);
                row->setObjectName(QStringLiteral("musicFolderRow"));
                auto* line = new QHBoxLayout(row);
                line->setContentsMargins(4, 4, 0, 4);
                line->setSpacing(12);
                QLabel* glyph = iconLabel(QStringLiteral("folder"), 22, themeColors().primary, row);
                line->addWidget(glyph);
                auto* texts = new QVBoxLayout;
                texts->setSpacing(1);
                auto* path = new ElidedLabel(folder, row);
                path->setObjectName(QStringLiteral("folderPath"));
                path->setFont(themeFont(TextRole::BodyLarge));
                path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                texts->addWidget(path);
                QLabel* status = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, row, false);
                status->setObjectName(QStringLiteral("folderStatus"));
                texts->addWidget(status);
                line->addLayout(texts, 1);
                auto* remove = new QToolButton(row);
                remove->setObjectName(QStringLiteral("removeFolderButton"));
                remove->setAutoRaise(true);
                remove->setIcon(icon(QStringLiteral("delete_outline"), 20, themeColors().onSurfaceVariant));
                remove->setToolTip(QStringLiteral("Musikordner entfernen"));
                connect(remove, &QToolButton::clicked, this,
                        [this, folder] { detach(removeMusicLibraryFolder(page_, folder)); });
                line->addWidget(remove);
                rowsLayout->addWidget(row);
                built->append({folder, glyph, status, remove});
            }
        }
        for (const FolderRow& row : *built) {
            const bool reachable = folderReachable(row.folder);
            setTextIfChanged(row.icon, reachable ? QStringLiteral("folder") : QStringLiteral("folder_off"));
            setTextIfChanged(row.status, reachable ? QStringLiteral("Wird in der Mediathek berücksichtigt")
                                                   : QStringLiteral("Ordner momentan nicht erreichbar"));
            row.remove->setEnabled(!scanning);
        }
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("folder"), QStringLiteral("Musikquellen für die Mediathek"),
                              QStringLiteral("Lege hier die Ordner auf deinem PC fest, die in deiner Mediathek erscheinen "
                                             "sollen. Diese Ordner werden nicht automatisch mit dem Handy synchronisiert."),
                              box));
}

void SettingsPage::buildPlayCount(QVBoxLayout* cards)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    QLabel* share = textLabel(QString(), TextRole::TitleSmall, themeColors().onSurface, box);
    share->setObjectName(QStringLiteral("minimumShareText"));
    body->addWidget(share);

    // Positions 5..20 stand for 25..100 % in steps of 5.
    auto* slider = new QSlider(Qt::Horizontal, box);
    slider->setObjectName(QStringLiteral("minimumShareSlider"));
    slider->setRange(5, 20);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    body->addWidget(slider);
    connect(slider, &QSlider::valueChanged, this, [this, slider](int position) {
        page_.setState([this, position] {
            PlayCountSettings& settings = page_.playback().playCountSettings;
            settings = settings.copyWith({.minimumPercent = position * 5});
        });
        slider->setToolTip(QString::number(position * 5) + QStringLiteral(" %"));
        // Keys and clicks on the groove end with their one move; a drag saves when released.
        if (!slider->isSliderDown())
            page_.saveDesktopLibraryInBackground();
    });
    connect(slider, &QSlider::sliderReleased, this, [this] { page_.saveDesktopLibraryInBackground(); });

    body->addWidget(textLabel(QStringLiteral("Erst ab diesem gehörten Anteil wird ein Titel gezählt. Die Wiedergabeanzahl "
                                             "wird bei MP3 zusätzlich in der Datei gespeichert."),
                              TextRole::BodySmall, themeColors().onSurfaceVariant, box));

    using Field = bool PlayCountSettings::*;
    struct SwitchText {
        Field field;
        const char* title;
        const char* subtitle;
    };
    const std::array<SwitchText, 3> switches = {{
        {&PlayCountSettings::countCompletedTracks, "Vollständig abgespielte Titel immer zählen",
         "Zählt einen Titel beim natürlichen Ende auch dann, wenn keine genaue Laufzeit verfügbar war."},
        {&PlayCountSettings::countAfterManualSeek, "Nach manuellem Vorspulen zählen",
         "Ist dies aus, führt ein Sprung weit nach vorne nicht allein zu einer Wiedergabe."},
        {&PlayCountSettings::countRepeatedPlayback, "Wiederholungen erneut zählen",
         "Bei „Titel wiederholen“ wird jede vollständig gehörte Runde als weitere Wiedergabe gezählt."},
    }};
    QList<std::pair<QCheckBox*, Field>> boxes;
    for (const SwitchText& entry : switches) {
        SwitchRow row = switchRow(utf8(entry.title), utf8(entry.subtitle), box);
        const Field field = entry.field;
        connect(row.box, &QCheckBox::toggled, this, [this, field](bool on) {
            page_.setState([this, field, on] {
                PlayCountSettings next = page_.playback().playCountSettings;
                next.*field = on;
                page_.playback().playCountSettings = next;
            });
            page_.saveDesktopLibraryInBackground();
        });
        body->addWidget(row.widget);
        boxes.append({row.box, field});
    }

    refreshers_.append([this, share, slider, boxes] {
        const PlayCountSettings& settings = page_.playback().playCountSettings;
        setTextIfChanged(share, QStringLiteral("Mindesthöranteil: ") + QString::number(settings.minimumPercent)
                                    + QStringLiteral(" %"));
        if (!slider->isSliderDown()) {
            const int position = std::clamp((settings.minimumPercent + 2) / 5, 5, 20);
            const QSignalBlocker blocker(slider);
            slider->setValue(position);
            slider->setToolTip(QString::number(position * 5) + QStringLiteral(" %"));
        }
        for (const auto& [box, field] : boxes)
            setCheckedQuietly(box, settings.*field);
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("timer"), QStringLiteral("Wiedergaben zählen"),
                              QStringLiteral("Lege fest, wann ein Titel als gespielt gilt. Diese Regeln gelten für jede "
                                             "Wiedergabe – egal aus welcher Musikliste sie gestartet wurde."),
                              box));
}

void SettingsPage::buildPlaybackTransitions(QVBoxLayout* cards)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    SwitchRow loudness = switchRow(QStringLiteral("Lautheits-Normalisierung"),
                                   QStringLiteral("Passt die Wiedergabelautstärke an, damit leise und laute Songs "
                                                  "gleichmäßiger wirken. Die Verstärkung bis 200 % bleibt davon "
                                                  "unabhängig verfügbar."),
                                   box);
    connect(loudness.box, &QCheckBox::toggled, this, [this](bool on) {
        page_.setState([this, on] {
            PlaybackSettings& settings = page_.playback().playbackSettings;
            settings = settings.copyWith({.loudnessNormalization = on});
        });
        detach(saveAndApplyEqualizer(page_));
    });
    body->addWidget(loudness.widget);

    auto* crossfadeRow = new QHBoxLayout;
    auto* crossfadeTexts = new QVBoxLayout;
    crossfadeTexts->setSpacing(2);
    crossfadeTexts->addWidget(textLabel(QStringLiteral("Crossfade"), TextRole::BodyLarge, themeColors().onSurface, box));
    QLabel* crossfadeText = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, box);
    crossfadeText->setObjectName(QStringLiteral("crossfadeSubtitle"));
    crossfadeTexts->addWidget(crossfadeText);
    crossfadeRow->addLayout(crossfadeTexts, 1);
    auto* crossfade = new QComboBox(box);
    crossfade->setObjectName(QStringLiteral("crossfadeChoice"));
    // activated fires only for a choice the user made, never when the popup closes without one.
    connect(crossfade, &QComboBox::activated, this, [this, crossfade](int index) {
        const int seconds = crossfade->itemData(index).toInt();
        page_.setState([this, seconds] {
            PlaybackSettings& settings = page_.playback().playbackSettings;
            settings = settings.copyWith({.crossfadeSeconds = seconds});
        });
        page_.saveDesktopLibraryInBackground();
    });
    crossfadeRow->addWidget(crossfade, 0, Qt::AlignVCenter);
    body->addLayout(crossfadeRow);

    SwitchRow gapless = switchRow(QStringLiteral("Lückenlose Wiedergabe"),
                                  QStringLiteral("Hält die Audioausgabe zwischen aufeinanderfolgenden Titeln geöffnet. "
                                                 "Ideal für Alben und Mixes ohne Pause."),
                                  box);
    connect(gapless.box, &QCheckBox::toggled, this, [this](bool on) {
        page_.setState([this, on] {
            PlaybackSettings& settings = page_.playback().playbackSettings;
            settings = settings.copyWith({.gaplessPlayback = on});
        });
        detach(saveAndApplyEqualizer(page_));
    });
    body->addWidget(gapless.widget);

    refreshers_.append([this, loudness = loudness.box, gapless = gapless.box, crossfadeText, crossfade] {
        const PlaybackSettings& settings = page_.playback().playbackSettings;
        setCheckedQuietly(loudness, settings.loudnessNormalization);
        setCheckedQuietly(gapless, settings.gaplessPlayback);
        setTextIfChanged(crossfadeText, crossfadeSubtitle(settings.crossfadeSeconds));
        const QList<int> choices = crossfadeChoices(settings.crossfadeSeconds);
        const QSignalBlocker blocker(crossfade);
        if (crossfade->count() != choices.size()
            || crossfade->itemData(crossfade->count() - 1).toInt() != choices.last()
            || crossfade->findData(settings.crossfadeSeconds) < 0) {
            crossfade->clear();
            for (int seconds : choices)
                crossfade->addItem(crossfadeChoiceText(seconds), seconds);
        }
        crossfade->setCurrentIndex(crossfade->findData(settings.crossfadeSeconds));
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("graphic_eq"), QStringLiteral("Wiedergabe & Übergänge"),
                              QStringLiteral("Gleicht unterschiedlich laute Titel an, überblendet Mixe sanft oder hält "
                                             "die Audioausgabe für Alben ohne Pause geöffnet."),
                              box));
}

void SettingsPage::buildEqualizer(QVBoxLayout* cards)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* enabled = new QCheckBox(box);
    enabled->setObjectName(QStringLiteral("equalizerSwitch"));
    connect(enabled, &QCheckBox::toggled, this, [this](bool on) {
        page_.setState([this, on] { page_.playback().equalizerSettings.enabled = on; });
        detach(saveAndApplyEqualizer(page_));
    });
    row->addWidget(enabled);
    QLabel* summary = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, box);
    summary->setObjectName(QStringLiteral("equalizerSummary"));
    row->addWidget(summary, 1);
    auto* open = new QPushButton(icon(QStringLiteral("equalizer"), 18, themeColors().primary),
                                 QStringLiteral("Equalizer öffnen"), box);
    connect(open, &QPushButton::clicked, this, [this] { showEqualizerDialog(page_); });
    row->addWidget(open);

    refreshers_.append([this, enabled, summary] {
        const EqualizerSettings& settings = page_.playback().equalizerSettings;
        setCheckedQuietly(enabled, settings.enabled);
        setTextIfChanged(summary, equalizerSummary(settings));
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("equalizer"), QStringLiteral("Equalizer"),
                              QStringLiteral("Passe den Klang deines Players mit fertigen Profilen oder zehn frei "
                                             "einstellbaren Frequenzbändern an."),
                              box));
}

void SettingsPage::buildSpeakingMode(QVBoxLayout* cards)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 8);

    const auto changeSpeaking = [this](bool SpeakingModeSettings::*field, bool on) {
        page_.setState([this, field, on] {
            SpeakingModeSettings next = page_.playback().speakingModeSettings;
            next.*field = on;
            page_.playback().speakingModeSettings = next;
        });
        detach(saveSpeakingModeSettings(page_));
    };

    SwitchRow main = switchRow(QStringLiteral("Speaking Mode einschalten"), QStringLiteral(" "), box);
    connect(main.box, &QCheckBox::toggled, this,
            [changeSpeaking](bool on) { changeSpeaking(&SpeakingModeSettings::enabled, on); });
    body->addWidget(main.widget);

    QVBoxLayout* detailsLayout = nullptr;
    QWidget* details = column(detailsLayout, 8);
    details->setObjectName(QStringLiteral("speakingDetails"));
    body->addWidget(details);

    QVBoxLayout* levelsLayout = nullptr;
    QWidget* levels = column(levelsLayout, 6);
    detailsLayout->addWidget(levels);

    auto* chips = new FlowBox(details);
    struct ChipText {
        bool SpeakingModeSettings::*field;
        const char* label;
    };
    const std::array<ChipText, 3> chipTexts = {{
        {&SpeakingModeSettings::microphoneEnabled, "Eigene Stimme berücksichtigen"},
        {&SpeakingModeSettings::externalAudioEnabled, "Andere Audio-Ausgaben berücksichtigen"},
        {&SpeakingModeSettings::communicationOnly, "Nur Discord, TeamSpeak, Teams & Co."},
    }};
    QList<std::pair<QToolButton*, bool SpeakingModeSettings::*>> chipButtons;
    for (const ChipText& entry : chipTexts) {
        QToolButton* button = chip(QString(), utf8(entry.label), chips);
        button->setObjectName(QStringLiteral("speakingChip"));
        const auto field = entry.field;
        connect(button, &QToolButton::toggled, this,
                [changeSpeaking, field](bool on) { changeSpeaking(field, on); });
        chips->add(button);
        chipButtons.append({button, field});
    }
    detailsLayout->addWidget(chips);

    auto* programs = new QPushButton(icon(QStringLiteral("apps"), 18, themeColors().primary), QString(), details);
    programs->setObjectName(QStringLiteral("speakingProgramsButton"));
    connect(programs, &QPushButton::clicked, this, [this] { showSpeakingProcessDialog(page_); });
    detailsLayout->addWidget(programs, 0, Qt::AlignLeft);
    QLabel* watched = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, details);
    watched->setObjectName(QStringLiteral("speakingWatchedText"));
    detailsLayout->addWidget(watched);
    auto* behaviour = new QPushButton(icon(QStringLiteral("tune"), 18, themeColors().primary),
                                      QStringLiteral("Empfindlichkeit und Verhalten einstellen"), details);
    connect(behaviour, &QPushButton::clicked, this, [this] { showSpeakingModeDialog(page_); });
    detailsLayout->addWidget(behaviour, 0, Qt::AlignLeft);

    auto levelsKey = std::make_shared<QString>();
    refreshers_.append([this, mainBox = main.box, mainSubtitle = main.subtitle, details, levels, levelsLayout, chipButtons,
                        programs, watched, levelsKey] {
        const SpeakingModeSettings& settings = page_.playback().speakingModeSettings;
        setCheckedQuietly(mainBox, settings.enabled);
        setTextIfChanged(mainSubtitle, settings.enabled
                                           ? speakingStatusText(page_)
                                           : QStringLiteral("Überwacht auf Wunsch dein Mikrofon und Audio aus anderen "
                                                            "Anwendungen."));
        mainSubtitle->setVisible(!mainSubtitle->text().isEmpty());
        details->setVisible(settings.enabled);
        if (!settings.enabled)
            return;

        const double mic = speakingMicLevel(page_);
        const double external = speakingExternalLevel(page_);
        const QString otherLabel = otherAudioLevelLabel(settings);
        const QString key = QStringList{QString::number(settings.microphoneEnabled), QString::number(mic),
                                        QString::number(settings.microphoneThreshold),
                                        QString::number(settings.externalAudioEnabled), QString::number(external),
                                        QString::number(settings.externalAudioThreshold), otherLabel}
                                .join(u'|');
        if (key != *levelsKey) {
            *levelsKey = key;
            while (QLayoutItem* item = levelsLayout->takeAt(0)) {
                if (QWidget* widget = item->widget()) {
                    widget->hide();
                    widget->setParent(nullptr);
                    widget->deleteLater();
                }
                delete item;
            }
            if (QWidget* row = speakingLevelRow(page_, QStringLiteral("Mikrofon"), settings.microphoneEnabled, mic,
                                                settings.microphoneThreshold))
                levelsLayout->addWidget(row);
            if (QWidget* row = speakingLevelRow(page_, otherLabel, settings.externalAudioEnabled, external,
                                                settings.externalAudioThreshold))
                levelsLayout->addWidget(row);
            levels->setVisible(levelsLayout->count() > 0);
        }

        for (const auto& [button, field] : chipButtons)
            setCheckedQuietly(button, settings.*field);
        const QStringList& names = settings.watchedProcessExecutables;
        programs->setText(names.isEmpty()
                              ? QStringLiteral("Bestimmte Programme auswählen (optional)")
                              : QString::number(names.size()) + QStringLiteral(" Programme gezielt überwachen"));
        watched->setVisible(!names.isEmpty());
        setTextIfChanged(watched, names.isEmpty() ? QString() : QStringLiteral("Vorrangig überwacht: ") + names.join(QStringLiteral(", ")));
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("record_voice_over"), QStringLiteral("Speaking Mode"),
                              QStringLiteral("Senkt deine Musik automatisch ab, wenn du sprichst oder andere Programme "
                                             "Audio ausgeben. Die Analyse läuft nur auf deinem PC; es wird nichts "
                                             "aufgezeichnet oder übertragen."),
                              box));
}

void SettingsPage::buildDetails(QVBoxLayout* cards)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 12);

    auto* chips = new FlowBox(box);
    QList<std::pair<QToolButton*, LibraryDetail>> buttons;
    for (const LibraryDetail detail : allLibraryDetails()) {
        QToolButton* button = chip(QString(), libraryDetailLabel(detail), chips);
        button->setObjectName(QStringLiteral("detailChip"));
        connect(button, &QToolButton::toggled, this, [this, detail](bool on) {
            page_.setState([this, detail, on] {
                OrderedSet<LibraryDetail>& visible = page_.library().visibleDetails;
                if (on)
                    visible.insert(detail);
                else
                    visible.remove(detail);
            });
            page_.saveDesktopLibraryInBackground();
        });
        chips->add(button);
        buttons.append({button, detail});
    }
    body->addWidget(chips);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    auto* layoutChip = new QPushButton(icon(QStringLiteral("view_week"), 18, themeColors().primary),
                                       QStringLiteral("Reihenfolge & Breite"), box);
    connect(layoutChip, &QPushButton::clicked, this, [this] { showColumnLayoutDialog(page_); });
    actions->addWidget(layoutChip);
    auto* menuChip = new QPushButton(icon(QStringLiteral("menu"), 18, themeColors().primary),
                                     QStringLiteral("Mediathek-Menü"), box);
    connect(menuChip, &QPushButton::clicked, this, [this] { showLibraryMenuDialog(page_); });
    actions->addWidget(menuChip);
    actions->addStretch();
    body->addLayout(actions);

    refreshers_.append([this, buttons] {
        const OrderedSet<LibraryDetail>& visible = page_.library().visibleDetails;
        for (const auto& [button, detail] : buttons)
            setCheckedQuietly(button, visible.contains(detail));
    });

    cards->addSpacing(18);
    cards->addWidget(new Card(QStringLiteral("view_column"), QStringLiteral("Details in der Titelliste"),
                              QStringLiteral("Wähle aus, welche Informationen neben dem Titel in „Alle Titel“ angezeigt "
                                             "werden sollen. Deine Auswahl bleibt gespeichert."),
                              box));
}

} // namespace app
