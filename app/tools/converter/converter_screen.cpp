// What the converter's screen does with the page state: filling and emptying the list,
// choosing the folder, stopping a batch and showing its problems.
#include "core/file_choice.h"
#include "context/page_context.h"
#include "core/folder_choice.h"
#include "core/run_in_pool.h"
#include "library/library_state.h"
#include "tools/converter/audio_converter_page.h"
#include "tools/converter/converter_track_picker.h"
#include "tools/tools_page.h"
#include "tools/tools_state.h"
#include "ui/dialog_actions.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

// Up to this many files are looked up on the UI thread; more go to the pool.
constexpr qsizetype kInlineExistenceChecks = 200;

// True for a folder as well, and false for a symbolic link whose target is gone.
bool fileExists(const QString& path) { return QFileInfo::exists(path); }

} // namespace

QWidget* ToolsState::toolsPage() { return new ToolsPage(page_); }

QWidget* ToolsState::audioConverterPage() { return new AudioConverterPage(page_); }

// Works in two passes: the first finds which files exist, the second drops what is already queued.
// Only the second result is appended, so the list grows in the order the files were given.
QCoro::Task<> ToolsState::addConverterFiles(QStringList files)
{
    if (files.isEmpty())
        co_return;
    // The page can go away while the coroutine is suspended, so it is watched here and tested
    // before the state is touched again.
    const QPointer<PageContext> page(&page_);
    QStringList present;
    // At 200 files the lookup still runs here without suspending; the 201st sends the whole list
    // to the pool.
    if (files.size() <= kInlineExistenceChecks) {
        present = acceptedConverterFiles(converterFiles, files, fileExists);
    } else {
        // The duplicates are dropped again below against the list as it is then.
        auto check = [files = std::move(files)] { return acceptedConverterFiles({}, files, fileExists); };
        // The job owns its file list and is given an empty queue, so it does not read
        // converterFiles, which may change in the meantime.
        present = co_await runInPool(std::move(check));
        if (!page)
            co_return;
    }
    // Existence is settled by now, so the test passes everything and only duplicates are dropped.
    // If a.mp3 was queued while the pool checked a.mp3 and b.mp3, only b.mp3 is left. After the
    // inline branch this pass changes nothing.
    const QStringList accepted = acceptedConverterFiles(converterFiles, present, [](const QString&) { return true; });
    if (accepted.isEmpty())
        co_return;
    page_.setState([&] { converterFiles += accepted; });
}

QCoro::Task<> ToolsState::browseConverterFiles()
{
    if (conversionRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    auto choosing = chooseFiles(QStringLiteral("Audio"),
                                {QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
                                 QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("ogg"),
                                 QStringLiteral("opus"), QStringLiteral("wma"), QStringLiteral("aiff"),
                                 QStringLiteral("aif")});
    const QStringList chosen = co_await choosing;
    if (!stillShown(page) || chosen.isEmpty())
        co_return;
    auto adding = addConverterFiles(chosen);
    co_await adding;
}

QCoro::Task<> ToolsState::chooseAudioConversionOutputDirectory()
{
    if (conversionRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    auto choosing = chooseFolder(QStringLiteral("Diesen Zielordner verwenden"),
                                 conversionOutputDirectory.value_or(QString()));
    const std::optional<QString> chosen = co_await choosing;
    // A batch may have started while the folder dialog was open, so the flag is tested a second
    // time. A name of blanks counts as no choice; any other is stored untrimmed.
    if (!stillShown(page) || !chosen || chosen->trimmed().isEmpty() || conversionRunning)
        co_return;
    page_.setState([&] { conversionOutputDirectory = *chosen; });
}

QCoro::Task<> ToolsState::pickConverterLibraryTracks()
{
    if (page_.library().libraryTracks().isEmpty()) {
        page_.showSnackBar(QStringLiteral("Deine Mediathek ist noch leer."));
        co_return;
    }
    if (conversionRunning)
        co_return;
    const QPointer<PageContext> page(&page_);
    // The picker compares ticks by normalised path, so queued files have to go in under the same
    // form to show up ticked.
    QSet<QString> selection;
    selection.reserve(converterFiles.size());
    for (const QString& file : converterFiles)
        selection.insert(normalize(file));
    // The dialog may be destroyed together with its parent while the answer is awaited; the
    // pointer then turns null and nothing is read from it.
    const QPointer<ConverterTrackPicker> dialog =
        new ConverterTrackPicker(page_.library().libraryTracks(), std::move(selection), dialogParentWindow());
    auto asking = openDialog(dialog.data());
    const std::optional<bool> answer = co_await asking;
    if (!dialog)
        co_return;
    QStringList files;
    // Both a rejected dialog and a missing answer fail this comparison and leave the list empty.
    if (answer == true) {
        const QSet<QString>& chosen = dialog->model().selection();
        // Walking the tracks instead of the set gives library order and the tracks' own paths, and
        // passes over selected paths that are not in the library. Tracks queued before come along
        // too; addConverterFiles drops them.
        for (const DesktopLibraryTrack& track : dialog->model().tracks()) {
            if (chosen.contains(track.normalizedPath()))
                files.append(track.path());
        }
    }
    // Comes after the loop because the selection and the tracks are references into the dialog's
    // model. A cancelled dialog is released here too.
    dialog->deleteLater();
    if (!stillShown(page) || files.isEmpty())
        co_return;
    auto adding = addConverterFiles(files);
    co_await adding;
}

void ToolsState::removeConverterFile(int index)
{
    // An index from a row that no longer exists is ignored, and the list stays fixed while a batch
    // runs.
    if (conversionRunning || index < 0 || index >= converterFiles.size())
        return;
    page_.setState([&] { converterFiles.removeAt(index); });
}

void ToolsState::clearConverterFiles()
{
    if (conversionRunning || converterFiles.isEmpty())
        return;
    page_.setState([&] { converterFiles.clear(); });
}

void ToolsState::stopAudioConversion()
{
    if (!conversionRunning || conversionCancelRequested)
        return;
    // The request is recorded before the process is killed, so whatever handles its end can tell a
    // stop from a failure. Further calls do nothing while the request stands.
    page_.setState([&] { conversionCancelRequested = true; });
    killProcess(conversionProcess.data());
}

QCoro::Task<> ToolsState::showConversionProblems()
{
    if (conversionProblems.isEmpty())
        co_return;
    const QPointer<QDialog> dialog = new QDialog(dialogParentWindow());
    dialog->setObjectName(QStringLiteral("conversionProblemsDialog"));
    dialog->setWindowTitle(QStringLiteral("Probleme bei der Konvertierung"));
    dialog->setModal(true);
    dialog->resize(720, 420);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(textLabel(dialog->windowTitle(), TextRole::TitleMedium, themeColors().onSurface, dialog));
    auto* lines = new QListWidget(dialog);
    lines->setObjectName(QStringLiteral("conversionProblemLines"));
    lines->setSelectionMode(QAbstractItemView::NoSelection);
    lines->setWordWrap(true);
    // The list widget takes its own copies, so problems added later do not appear in an open
    // dialog.
    lines->addItems(conversionProblems);
    layout->addWidget(lines, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Schließen"), dialog);
    close->setObjectName(QStringLiteral("conversionProblemsClose"));
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    auto showing = openDialogOnce(dialog);
    co_await showing;
}

} // namespace app
