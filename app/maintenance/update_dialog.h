#pragma once

#include "app_export.h"

#include "maintenance/update_manifest.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace app {

class HttpCancel;
class PageContext;
struct BusyButton;

// Offers a newer version: download its package, optionally snapshot the local data,
// install. Its state lives only while it is open; closing it cancels a running download.
class APP_EXPORT UpdateDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDialog(PageContext& page, UpdateManifest manifest, QWidget* parent = nullptr);
    ~UpdateDialog() override;

    // The dialog's own state.
    bool downloading = false;
    bool creatingBackup = false;
    qint64 receivedBytes = 0;
    qint64 totalBytes = 0;
    std::optional<QString> packagePath;
    std::optional<QString> snapshotPath;
    std::optional<QString> dialogError;

    QCoro::Task<> download();
    QCoro::Task<> createSnapshot();
    QCoro::Task<> install();

    // The widgets are brought up to the state once per event-loop turn at most, and no
    // faster than a screen shows frames.
    void scheduleRefresh();
    void refresh();
    int refreshCount() const { return refreshCount_; }

    // The notice on local data; empty when the manifest brings none.
    static QString noticeText(const UpdateManifest& manifest);
    // "<x> heruntergeladen" or "<x> von <y> heruntergeladen".
    static QString progressText(qint64 received, qint64 total);

private:
    QPointer<PageContext> page_;
    UpdateManifest manifest_;
    std::shared_ptr<HttpCancel> cancel_;
    bool refreshPending_ = false;
    int refreshCount_ = 0;
    QElapsedTimer sinceRefresh_;
    QTimer refreshTimer_;

    QProgressBar* bar_ = nullptr;
    QLabel* progress_ = nullptr;
    QWidget* downloadedRow_ = nullptr;
    QWidget* snapshotRow_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* later_ = nullptr;
    std::unique_ptr<BusyButton> download_;
    std::unique_ptr<BusyButton> snapshot_;
    QPushButton* install_ = nullptr;
};

} // namespace app
