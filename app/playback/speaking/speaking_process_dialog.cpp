/*
 * Lets the user tick the programs whose audio is to lower the music. The constructor copies the
 * stored names into choice_, and ticking or clearing changes only that set; refresh() then brings
 * the boxes in line with it. Only save() writes the set to the page state and starts saving it, so
 * cancelling leaves the settings as they were. The program list is the one passed in and is not
 * updated while the dialog is open.
 */
#include "playback/speaking/speaking_process_dialog.h"

#include "context/page_context.h"
#include "core/task.h"
#include "playback/playback_state.h"
#include "ui/dialog_actions.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

SpeakingProcessDialog::SpeakingProcessDialog(PageContext& page, QList<SpeakingModeProcess> processes, QWidget* parent)
    : QDialog(parent), page_(&page), processes_(std::move(processes))
{
    setObjectName(QStringLiteral("speakingProcessDialog"));
    setWindowTitle(QStringLiteral("Programme gezielt überwachen"));
    setFixedWidth(kWidth);
    const ThemeColors& colors = themeColors();
    const QStringList& stored = page.playback().speakingModeSettings.watchedProcessExecutables;
    // Takes all stored names, including programs that are not running now. Those get no box but
    // remain in the set, so saving does not lose them.
    choice_ = QSet<QString>(stored.begin(), stored.end());

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addWidget(textLabel(QStringLiteral("Programme gezielt überwachen"), TextRole::TitleLarge, colors.onSurface,
                                this, false));
    layout->addWidget(textLabel(QStringLiteral("Wähle die Programme aus, deren Audio deine Musik absenken soll. "
                                               "Mehrere Programme sind möglich. Die Auswahl wird dauerhaft gespeichert "
                                               "und gilt auch nach einem Neustart."),
                                TextRole::BodyMedium, colors.onSurfaceVariant, this));

    // Without programs boxes_ stays empty, and refresh() then only updates the clear button.
    // Saving still works on the stored names.
    if (processes_.isEmpty()) {
        empty_ = textLabel(QStringLiteral("Momentan ist kein anderes Programm mit einer aktiven Windows-Audio-Session "
                                          "verfügbar. Starte zum Beispiel Discord und öffne die Auswahl erneut."),
                           TextRole::BodyMedium, colors.onSurfaceVariant, this);
        empty_->setObjectName(QStringLiteral("speakingProcessesEmpty"));
        empty_->setAlignment(Qt::AlignCenter);
        layout->addWidget(empty_);
    } else {
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("speakingProcessList"));
        scroll->setWidgetResizable(true);
        scroll->setFixedHeight(kListHeight);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QVBoxLayout* rows = nullptr;
        QWidget* body = column(rows, 0);
        for (qsizetype i = 0; i < processes_.size(); ++i) {
            const SpeakingModeProcess& process = processes_[i];
            // Dividers stand between rows only: three programs get two.
            if (i > 0) {
                auto* divider = new QFrame(body);
                divider->setFrameShape(QFrame::HLine);
                divider->setFixedHeight(1);
                rows->addWidget(divider);
            }
            auto* row = new QWidget(body);
            row->setObjectName(QStringLiteral("speakingProcessRow"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(8, 6, 8, 6);
            line->setSpacing(12);
            auto* box = new QCheckBox(row);
            line->addWidget(box, 0, Qt::AlignVCenter);
            QVBoxLayout* texts = nullptr;
            QWidget* textColumn = column(texts, 2);
            QLabel* title = textLabel(process.executable, TextRole::BodyLarge, colors.onSurface, textColumn, false);
            title->setObjectName(QStringLiteral("speakingProcessTitle"));
            texts->addWidget(title);
            QLabel* sub = textLabel(subtitle(process), TextRole::BodySmall, colors.onSurfaceVariant, textColumn, false);
            sub->setObjectName(QStringLiteral("speakingProcessSubtitle"));
            texts->addWidget(sub);
            line->addWidget(textColumn, 1);
            const QString executable = process.executable;
            // The choice goes by executable and not by row, so two processes of the same program,
            // listed with different PIDs, share one choice.
            connect(box, &QCheckBox::toggled, this, [this, executable](bool on) { toggle(executable, on); });
            rows->addWidget(row);
            // Added once per program in list order: refresh() relies on boxes_[i] belonging to
            // processes_[i].
            boxes_.append(box);
        }
        rows->addStretch(1);
        // Makes the scroll area the owner of the body and, through it, of the rows.
        scroll->setWidget(body);
        layout->addWidget(scroll);
    }

    auto* actions = new QHBoxLayout();
    clearButton_ = new QPushButton(QStringLiteral("Auswahl leeren"), this);
    clearButton_->setFlat(true);
    clearButton_->setAutoDefault(false);
    // Also removes stored names that have no box here. Nothing is written until the user saves.
    connect(clearButton_, &QPushButton::clicked, this, [this] {
        choice_.clear();
        refresh();
    });
    actions->addWidget(clearButton_);
    actions->addStretch(1);
    cancelButton_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancelButton_->setFlat(true);
    // Keeps a focused cancel button from taking Enter, which belongs to the save button.
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { closeDialog(this); });
    actions->addWidget(cancelButton_);
    saveButton_ = new QPushButton(QStringLiteral("Auswahl speichern"), this);
    saveButton_->setDefault(true);
    connect(saveButton_, &QPushButton::clicked, this, &SpeakingProcessDialog::save);
    actions->addWidget(saveButton_);
    layout->addLayout(actions);

    // Ticks the boxes of the stored programs and sets the clear button for the first time.
    refresh();
}

// The flags appear only when set. PID 4711, a communication program with an active session and a
// peak of 0.376, gives "PID 4711  ·  Kommunikations-App  ·  Audio-Session aktiv  ·  38 % Pegel".
QString SpeakingProcessDialog::subtitle(const SpeakingModeProcess& process)
{
    QStringList parts{QStringLiteral("PID ") + QString::number(process.pid)};
    if (process.communication)
        parts << QStringLiteral("Kommunikations-App");
    if (process.active)
        parts << QStringLiteral("Audio-Session aktiv");
    parts << QString::number(std::llround(process.peak * 100)) + QStringLiteral(" % Pegel");
    return parts.join(QStringLiteral("  ·  "));
}

void SpeakingProcessDialog::refresh()
{
    // The boxes have to change without emitting toggled, as toggle() itself ends in this method.
    // The names are compared exactly, so a stored name in other letter case would not tick its
    // box.
    for (qsizetype i = 0; i < boxes_.size(); ++i)
        setCheckedQuietly(boxes_[i], choice_.contains(processes_[i].executable));
    // Depends on the set and not on the boxes, so stored names can be cleared even when none of
    // their programs is listed.
    clearButton_->setEnabled(!choice_.isEmpty());
}

void SpeakingProcessDialog::toggle(const QString& executable, bool chosen)
{
    if (chosen)
        choice_.insert(executable);
    else
        choice_.remove(executable);
    // Needed although the clicked box is already right: other rows of the same executable must
    // follow, and the clear button depends on whether the set is empty.
    refresh();
}

void SpeakingProcessDialog::save()
{
    // If the page no longer exists there is nowhere to store the choice, and the dialog just
    // closes.
    if (page_) {
        QStringList names(choice_.begin(), choice_.end());
        // A QSet has no fixed order. Sorting gives the same choice the same stored list, and the
        // card shows the names in that order.
        std::sort(names.begin(), names.end());
        PageContext* page = page_;
        page->setState([page, &names] {
            PlaybackState& playback = page->playback();
            // Copies from the record as it is now, so other settings changed while the dialog was
            // open are kept. An empty set is stored as an empty list, which ends the restriction
            // to chosen programs.
            playback.speakingModeSettings = playback.speakingModeSettings.copyWith({.watchedProcessExecutables = names});
        });
        // Runs after the new list is in the page state. The dialog closes without waiting for the
        // save to finish.
        detach(page->playback().saveSpeakingModeSettings());
    }
    closeDialog(this);
}

} // namespace app

#include "moc_speaking_process_dialog.cpp"
