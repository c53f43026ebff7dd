/*
 * Asks the user for files through a QFileDialog opened without blocking, and suspends the calling
 * coroutine until the dialog reports that it is finished. The two choosers of existing files share
 * openFileDialog() and its filter; the save chooser sets up its own dialog. An answer function
 * kept in one process-wide slot is looked at first and replaces the dialog when it is set. A
 * cancelled dialog, or one destroyed during the wait, gives an empty result and no error.
 */
#include "core/file_choice.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QPointer>

namespace app {

namespace {
// The slot that the choosers read and setFileChoiceAnswer() fills; built on first use, and empty
// until then, which means the real dialog.
FileChoiceAnswer& answerOverride()
{
    static FileChoiceAnswer answer;
    return answer;
}

// Name filters are case-sensitive on Linux: "m3u" becomes "*.[mM]3[uU]".
QString anyCasePattern(const QString& extension)
{
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension) {
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        // A digit has no second case and goes in bare: "mp3" becomes "*.[mM][pP]3".
        if (lower == upper)
            pattern += c;
        else
            pattern += QLatin1Char('[') + lower + upper + QLatin1Char(']');
    }
    return pattern;
}

// The parameters are taken by value: the coroutine's frame must own whatever it may use after a
// suspension.
QCoro::Task<QStringList> openFileDialog(QString groupLabel, QStringList extensions, QFileDialog::FileMode mode)
{
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns << anyCasePattern(extension);
    // Turns null when the dialog is destroyed during the wait, which is checked after the
    // co_await.
    QPointer<QFileDialog> dialog = new QFileDialog();
    // The dialog has to outlive its closing, since selectedFiles() is read after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setFileMode(mode);
    dialog->setDirectory(fileChoiceStartFolder());
    // The user reads "MediaMonkey-Datenbank (*.db)"; the hidden last group matches any case.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    // With the label "Listen" and "m3u" the filter is "Listen (*.m3u) (*.[mM]3[uU])": Qt matches
    // by the last brackets and hides just those.
    dialog->setNameFilter(fileChoiceFilterText(groupLabel, extensions) + QStringLiteral(" (")
                          + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    dialog->open();
    const int code = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return QStringList();
    QStringList chosen;
    if (code == QDialog::Accepted)
        chosen = dialog->selectedFiles();
    // Not a plain delete: the wait ends on a signal of this dialog, which may still be on the call
    // stack.
    dialog->deleteLater();
    co_return chosen;
}
} // namespace

QString fileChoiceStartFolder()
{
    // The platform may name a music folder that does not exist, hence the isDir() check.
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (!music.isEmpty() && QFileInfo(music).isDir())
        return music;
    return QDir::homePath();
}

QString fileChoiceFilterText(const QString& groupLabel, const QStringList& extensions)
{
    // Shown in lower case whatever the caller wrote: "Listen" with "M3U" and "pls" reads "Listen
    // (*.m3u *.pls)".
    QStringList shown;
    for (const QString& extension : extensions)
        shown << QStringLiteral("*.") + extension.toLower();
    return groupLabel + QStringLiteral(" (") + shown.join(QLatin1Char(' ')) + QLatin1Char(')');
}

void setFileChoiceAnswer(FileChoiceAnswer answer) { answerOverride() = std::move(answer); }

QCoro::Task<QStringList> chooseFiles(QString groupLabel, QStringList extensions)
{
    if (const FileChoiceAnswer& answer = answerOverride())
        co_return answer(groupLabel, extensions);
    auto choosing = openFileDialog(std::move(groupLabel), std::move(extensions), QFileDialog::ExistingFiles);
    co_return co_await choosing;
}

QCoro::Task<QString> chooseFile(QString filterLabel, QStringList extensions)
{
    QStringList chosen;
    if (const FileChoiceAnswer& answer = answerOverride()) {
        chosen = answer(filterLabel, extensions);
    } else {
        auto choosing = openFileDialog(std::move(filterLabel), std::move(extensions), QFileDialog::ExistingFile);
        chosen = co_await choosing;
    }
    co_return chosen.isEmpty() ? QString() : chosen.first();
}

QCoro::Task<QString> chooseSaveFile(QString suggestedName)
{
    if (const FileChoiceAnswer& answer = answerOverride()) {
        const QStringList chosen = answer(suggestedName, {});
        co_return chosen.isEmpty() ? QString() : chosen.first();
    }
    QPointer<QFileDialog> dialog = new QFileDialog();
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDirectory(QDir::homePath());
    dialog->selectFile(suggestedName);
    dialog->open();
    const int code = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog)
        co_return QString();
    QString chosen;
    if (code == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        chosen = dialog->selectedFiles().first();
    dialog->deleteLater();
    co_return chosen;
}

} // namespace app
