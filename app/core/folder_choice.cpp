/*
 * Lets the user pick one folder in a QFileDialog while the calling coroutine waits for the
 * finished signal. An answer function in a process-wide slot replaces the dialog; both setters
 * write that slot, the simpler form through an adapter that drops the start folder.
 */
#include "core/folder_choice.h"

#include <QCoro/QCoroSignal>
#include <QFileDialog>
#include <QPointer>

namespace app {

namespace {
FolderChoiceAnswerWithStart& answerOverride()
{
    static FolderChoiceAnswerWithStart answer;
    return answer;
}
} // namespace

void setFolderChoiceAnswer(FolderChoiceAnswer answer)
{
    // An empty function must stay empty in the slot: wrapped in the lambda below it would look
    // set, and calling it would throw.
    if (!answer) {
        answerOverride() = {};
        return;
    }
    answerOverride() = [answer = std::move(answer)](const QString& acceptLabel, const QString&) {
        return answer(acceptLabel);
    };
}

void setFolderChoiceAnswerWithStart(FolderChoiceAnswerWithStart answer) { answerOverride() = std::move(answer); }

QCoro::Task<std::optional<QString>> chooseFolder(QString acceptLabel, QString startFolder)
{
    if (const FolderChoiceAnswerWithStart& answer = answerOverride())
        co_return answer(acceptLabel, startFolder);

    QPointer<QFileDialog> dialog = new QFileDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, acceptLabel);
    if (!startFolder.trimmed().isEmpty())
        dialog->setDirectory(startFolder);
    dialog->open();
    const int code = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return std::nullopt;
    std::optional<QString> chosen;
    const QStringList files = dialog->selectedFiles();
    // The result code is checked as well, because a folder may be listed as selected although the
    // dialog was cancelled.
    if (code == QDialog::Accepted && !files.isEmpty())
        chosen = files.first();
    dialog->deleteLater();
    co_return chosen;
}

} // namespace app
