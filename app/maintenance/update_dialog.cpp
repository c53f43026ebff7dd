/*
 * Shows an offered update and leads the user through download, optional snapshot and installation.
 * The constructor builds the widgets once; refresh() then sets what is visible, enabled and worded
 * from the public state fields. The three button coroutines change those fields, call refresh(),
 * await the work and write its outcome back. The dialog may be destroyed during an await, so each
 * of them checks a QPointer before it touches a member again. Download progress goes through
 * scheduleRefresh(), which limits how often the widgets are updated. Closing or destroying the
 * dialog cancels the download.
 */
#include "maintenance/update_dialog.h"

#include "context/page_context.h"
#include "core/own_error.h"
#include "core/task.h"
#include "maintenance/maintenance_state.h"
#include "maintenance/update_service.h"
#include "maintenance/update_storage.h"
#include "ui/busy_button.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr int kContentWidth = 480;
// About one frame of a screen.
constexpr qint64 kRefreshIntervalMs = 16;
const QColor kGreen(0xFF4CAF50);
const QColor kAmber(0xFFFFB300);

// The parent owns the row through Qt's object tree. The icon is aligned to the top, so it stays
// beside the first line if the text takes several.
QWidget* greenRow(const QString& iconName, const QString& text, const QString& name, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(iconLabel(iconName, 20, kGreen, row), 0, Qt::AlignTop);
    layout->addWidget(textLabel(text, TextRole::BodyMedium, themeColors().onSurface, row), 1);
    return row;
}

} // namespace

// Schema version 1, the default for a manifest without a data migration, gives no notice even if a
// message is set. From 2 on the manifest's own message wins and is shown as it stands; the request
// for a backup is added to the built-in text only.
QString UpdateDialog::noticeText(const UpdateManifest& manifest)
{
    if (manifest.schemaVersion <= 1)
        return {};
    if (!manifest.message.isEmpty())
        return manifest.message;
    return u"Dieses Update aktualisiert lokale Daten. Deine bestehenden Profile bleiben erhalten."_s
        + (manifest.requiresBackup ? u" Bitte erstelle vorher ein Backup."_s : QString());
}

QString UpdateDialog::progressText(qint64 received, qint64 total)
{
    // A total of 0 or -1 stands for an unknown size, and then only the received bytes are named.
    if (total >= 1)
        return formatBytes(received) + u" von "_s + formatBytes(total) + u" heruntergeladen"_s;
    return formatBytes(received) + u" heruntergeladen"_s;
}

// The manifest is moved into manifest_, so the body must read the member: the parameter has been
// emptied by then.
UpdateDialog::UpdateDialog(PageContext& page, UpdateManifest manifest, QWidget* parent)
    : QDialog(parent), page_(&page), manifest_(std::move(manifest))
{
    setObjectName(u"updateDialog"_s);
    setWindowTitle(u"Update "_s + manifest_.version + u" verfügbar"_s);
    setModal(true);
    // Single shot: scheduleRefresh() arms the timer anew for each delayed refresh.
    refreshTimer_.setSingleShot(true);
    connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(); });
    const ThemeColors& colors = themeColors();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 22, 24, 18);
    outer->setSpacing(12);

    auto* content = new QWidget(this);
    content->setFixedWidth(kContentWidth);
    auto* body = new QVBoxLayout(content);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(iconLabel(u"system_update"_s, 26, colors.primary, content));
    QLabel* title = textLabel(u"Update "_s + manifest_.version + u" verfügbar"_s, TextRole::TitleLarge, colors.onSurface,
                              content);
    title->setObjectName(u"updateTitle"_s);
    // Text from the server is set as plain text here and below. By default QLabel guesses the
    // format from the content and would render markup found in it.
    title->setTextFormat(Qt::PlainText);
    head->addWidget(title, 1);
    body->addLayout(head);
    QLabel* published = textLabel(manifest_.publishedLabel(), TextRole::BodyMedium, colors.onSurfaceVariant, content);
    published->setObjectName(u"updatePublished"_s);
    body->addWidget(published);
    if (!manifest_.notes.isEmpty()) {
        QLabel* notes = textLabel(manifest_.notes, TextRole::BodyMedium, colors.onSurface, content);
        notes->setObjectName(u"updateNotes"_s);
        notes->setTextFormat(Qt::PlainText);
        body->addWidget(notes);
    }
    // Built only when there is text. The manifest does not change while the dialog lives, so
    // refresh() need not know this box.
    if (const QString notice = noticeText(manifest_); !notice.isEmpty()) {
        auto* box = new QFrame(content);
        box->setObjectName(u"updateNotice"_s);
        // The selector names the frame, so the label inside does not inherit the background and
        // the rounded corners.
        box->setStyleSheet(u"#updateNotice { background: %1; border-radius: 10px; }"_s.arg(
            withAlpha(kAmber, 0.16).name(QColor::HexArgb)));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(12, 10, 12, 10);
        QLabel* text = textLabel(notice, TextRole::BodyMedium, colors.onSurface, box);
        text->setObjectName(u"updateNoticeText"_s);
        text->setTextFormat(Qt::PlainText);
        row->addWidget(text);
        body->addWidget(box);
    }
    // The widgets from here on are created in any case, even with nothing to show yet, because
    // refresh() uses them without a null check.
    bar_ = new QProgressBar(content);
    bar_->setObjectName(u"updateProgressBar"_s);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    body->addWidget(bar_);
    progress_ = textLabel(QString(), TextRole::BodySmall, colors.onSurfaceVariant, content);
    progress_->setObjectName(u"updateProgressText"_s);
    body->addWidget(progress_);
    downloadedRow_ = greenRow(u"check_circle"_s, u"Update vollständig heruntergeladen und bereit zur Installation."_s,
                              u"updateDownloadedRow"_s, content);
    body->addWidget(downloadedRow_);
    snapshotRow_ = greenRow(u"backup"_s, u"Backup der lokalen Daten wurde erstellt."_s, u"updateSnapshotRow"_s, content);
    body->addWidget(snapshotRow_);
    error_ = textLabel(QString(), TextRole::BodyMedium, colors.error, content);
    error_->setObjectName(u"updateError"_s);
    error_->setTextFormat(Qt::PlainText);
    body->addWidget(error_);
    outer->addWidget(content);

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    later_ = new QPushButton(u"Später"_s, this);
    later_->setObjectName(u"updateLaterButton"_s);
    later_->setFlat(true);
    actions->addWidget(later_);
    download_ = std::make_unique<BusyButton>(busyButton(u"download"_s, u"updateDownloadButton"_s, this));
    actions->addWidget(download_->button);
    snapshot_ = std::make_unique<BusyButton>(busyButton(u"backup"_s, u"updateSnapshotButton"_s, this));
    actions->addWidget(snapshot_->button);
    install_ = textButton(u"install_desktop"_s, u"updateInstallButton"_s, this);
    install_->setText(u"Jetzt installieren"_s);
    actions->addWidget(install_);
    outer->addLayout(actions);

    // done() emits finished(), so the cancelling handler below runs for this button too.
    connect(later_, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(download_->button, &QPushButton::clicked, this, [this] { detach(download()); });
    connect(snapshot_->button, &QPushButton::clicked, this, [this] { detach(createSnapshot()); });
    connect(install_, &QPushButton::clicked, this, [this] { detach(install()); });
    // Closed while a download runs: it stops, and its unfinished file goes.
    connect(this, &QDialog::finished, this, [this] {
        // Null until the first download has started.
        if (cancel_)
            cancel_->cancel();
    });
    // Brings the new widgets to the starting state: bar, rows and error hidden, the download on
    // offer.
    refresh();
}

// Covers a dialog destroyed without being closed first, for instance along with its parent. The
// waiting coroutine then finds its QPointer null and ends.
UpdateDialog::~UpdateDialog()
{
    if (cancel_)
        cancel_->cancel();
}

void UpdateDialog::scheduleRefresh()
{
    // One pending refresh is enough: it reads the fields when it runs and so shows the latest
    // numbers.
    if (refreshPending_)
        return;
    refreshPending_ = true;
    // Chunks come hundreds of times a second; laying out and painting the dialog for each
    // takes time from the download and shows nothing more.
    const qint64 since = sinceRefresh_.isValid() ? sinceRefresh_.elapsed() : kRefreshIntervalMs;
    // With the last refresh 5 ms ago the timer waits the remaining 11 ms. After 16 ms or more, or
    // before the first refresh, the call is queued, so the widgets are not laid out inside the
    // chunk handler that reports the progress.
    if (since >= kRefreshIntervalMs)
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
    else
        refreshTimer_.start(int(kRefreshIntervalMs - since));
}

// Writes the whole state to the widgets, so it may be called after a change to any field. Clearing
// the flag and stopping the timer first lets a direct call stand in for a delayed one; a call
// already queued still runs and sets the same state again.
void UpdateDialog::refresh()
{
    refreshPending_ = false;
    refreshTimer_.stop();
    sinceRefresh_.start();
    ++refreshCount_;
    bar_->setVisible(downloading);
    progress_->setVisible(downloading);
    if (downloading) {
        if (totalBytes >= 1) {
            bar_->setRange(0, 1000);
            // Progress in thousandths: 300 of 1200 bytes give 250. The cap holds the bar at its
            // end if more bytes come than were announced.
            bar_->setValue(int(std::min<qint64>(1000, receivedBytes * 1000 / totalBytes)));
        } else {
            // With minimum and maximum both 0, QProgressBar shows a busy animation instead of a
            // share.
            bar_->setRange(0, 0);
        }
        setTextIfChanged(progress_, progressText(receivedBytes, totalBytes));
    }
    downloadedRow_->setVisible(packagePath.has_value());
    snapshotRow_->setVisible(snapshotPath.has_value());
    error_->setVisible(dialogError.has_value());
    setTextIfChanged(error_, dialogError.value_or(QString()));

    // Once the package is there, these two buttons give way to the snapshot and install buttons.
    // The snapshot button goes again when a snapshot exists.
    later_->setVisible(!packagePath);
    later_->setEnabled(!downloading);
    download_->button->setVisible(!packagePath);
    download_->show(downloading, downloading ? u"Wird geladen …"_s : u"Update herunterladen"_s);
    snapshot_->button->setVisible(packagePath && !snapshotPath);
    snapshot_->show(creatingBackup, creatingBackup ? u"Backup wird erstellt …"_s : u"Backup erstellen"_s);
    install_->setVisible(packagePath.has_value());
    // Also enables the button again after install() has disabled it.
    install_->setEnabled(!creatingBackup);
}

// Fetches the package and keeps its path in packagePath. While a download runs or after one has
// succeeded the call does nothing, so a second click cannot start another.
QCoro::Task<> UpdateDialog::download()
{
    if (downloading || packagePath)
        co_return;
    // Asked before anything is fetched, so a package that this system cannot run is not downloaded
    // in vain.
    if (const QString refusal = UpdateService::installRefusal(manifest_); !refusal.isEmpty()) {
        dialogError = u"Das Update konnte nicht heruntergeladen werden: "_s + refusal;
        refresh();
        co_return;
    }
    // Turns null when the dialog is deleted. After the co_await no member may be used before this
    // has been checked.
    const QPointer<UpdateDialog> self(this);
    downloading = true;
    dialogError.reset();
    receivedBytes = 0;
    totalBytes = 0;
    refresh();
    // Each attempt needs a token of its own: downloadPackage() refuses to start with one that is
    // already cancelled, so a retry could not succeed.
    cancel_ = std::make_shared<DownloadCancel>();
    // Captures the QPointer and not `this`, since a report can arrive after the dialog is gone.
    auto report = [self](qint64 received, qint64 total) {
        if (!self)
            return;
        self->receivedBytes = received;
        self->totalBytes = total;
        self->scheduleRefresh();
    };
    std::optional<QString> path;
    QString failure;
    try {
        // Within this block the name means the task and hides the member flag of the same name.
        auto downloading = UpdateService::downloadPackage(manifest_, report, cancel_);
        path = co_await downloading;
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    // Closing the dialog cancels the download; the failure that follows from this is not shown.
    if (!self || !self->isVisible())
        co_return;
    if (path)
        packagePath = path;
    else
        dialogError = u"Das Update konnte nicht heruntergeladen werden: "_s + failure;
    downloading = false;
    refresh();
}

// Runs like download(), but has no cancel token: closing the dialog does not stop it. While
// creatingBackup is set, install() does nothing, so the installation cannot start during the copy.
QCoro::Task<> UpdateDialog::createSnapshot()
{
    if (creatingBackup || !page_)
        co_return;
    const QPointer<UpdateDialog> self(this);
    creatingBackup = true;
    dialogError.reset();
    refresh();
    std::optional<QString> folder;
    QString failure;
    try {
        auto snapshotting = UpdateStorage::createBackup(page_->clock().nowMicroseconds());
        folder = co_await snapshotting;
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (!self || !self->isVisible())
        co_return;
    if (folder)
        snapshotPath = folder;
    else
        dialogError = u"Das Backup konnte nicht erstellt werden: "_s + failure;
    creatingBackup = false;
    refresh();
}

// Needs a downloaded package and no running snapshot. If the manifest requires a backup, a missing
// snapshot ends the call with a message and nothing is started.
QCoro::Task<> UpdateDialog::install()
{
    if (!packagePath || creatingBackup || !page_)
        co_return;
    if (manifest_.requiresBackup && !snapshotPath) {
        dialogError = u"Für dieses Update ist vor der Installation ein Backup erforderlich."_s;
        refresh();
        co_return;
    }
    const QPointer<UpdateDialog> self(this);
    // No state field stands for a running installation, so the button is disabled directly; the
    // refresh() at the end enables it again.
    install_->setEnabled(false);
    QString failure;
    try {
        auto installing = page_->maintenance().installUpdate(manifest_, *packagePath);
        co_await installing;
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    // Visibility is not asked here, unlike in the other two: a failed start is recorded in a
    // hidden dialog as well.
    if (!self)
        co_return;
    if (!failure.isEmpty())
        dialogError = u"Der Updater konnte nicht gestartet werden: "_s + failure;
    refresh();
}

} // namespace app

#include "moc_update_dialog.cpp"
