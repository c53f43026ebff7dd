#pragma once

#include "app_export.h"

#include "sync/records/profile_source.h"
#include "sync/records/sync_history_entry.h"
#include "sync/records/sync_profile.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QFrame>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace app {

class ElidedLabel;
class PageContext;

// How an entry ended, as its row says it, and the icon beside it.
APP_EXPORT QString syncResultLabel(const QString& result);
APP_EXPORT QString syncResultIcon(const QString& result);
// The kind of a source as the details dialog names it.
APP_EXPORT QString profileSourceKindLabel(ProfileSourceType type);
// "dd.MM.yyyy · HH:mm" of the finish in local time, or "Unbekannter Zeitpunkt"; then the result.
APP_EXPORT QString syncHistoryRowTitle(const SyncHistoryEntry& entry);
// The counters, the duration, the bytes with their rate, the errors and the details hint.
APP_EXPORT QString syncHistoryRowSubtitle(const SyncHistoryEntry& entry);
// Only an entry with titles or errors has details to show.
APP_EXPORT bool syncHistoryEntryHasDetails(const SyncHistoryEntry& entry);

// One dense row of the history; a click opens the details when there are any.
class APP_EXPORT SyncHistoryRow : public QFrame {
    Q_OBJECT
public:
    SyncHistoryRow(const SyncHistoryEntry& entry, QWidget* parent = nullptr);
    const SyncHistoryEntry& entry() const { return entry_; }
    QToolButton* repeatButton() const { return repeat_; }
    QString title() const;
    QString subtitle() const;

signals:
    void opened();
    void repeatClicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SyncHistoryEntry entry_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QToolButton* repeat_;
};

// "Sync-Verlauf" of a profile: the newest eight entries. The rows are built again only when
// the profile or its history changed; a refresh otherwise only sets the repeat buttons.
class APP_EXPORT SyncHistoryPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownEntries = 8;

    explicit SyncHistoryPanel(PageContext& page, QWidget* parent = nullptr);
    void refresh(const SyncProfile& profile);
    QList<SyncHistoryRow*> rows() const { return rows_; }
    QString introText() const;

private:
    void rebuild(const SyncProfile& profile);

    PageContext& page_;
    std::optional<SyncProfile> shown_;
    QLabel* intro_;
    QWidget* rowBox_;
    QVBoxLayout* rowLayout_;
    QList<SyncHistoryRow*> rows_;
};

// "Details dieses Syncs": the sources used, the titles sent and the error texts, each part
// only when it has lines.
class APP_EXPORT SyncHistoryDetailsDialog : public QDialog {
    Q_OBJECT
public:
    explicit SyncHistoryDetailsDialog(const SyncHistoryEntry& entry, QWidget* parent = nullptr);
    QPushButton* closeButton() const { return close_; }
    // The headings and dividers in order: "Verwendete Quellen", "—", "Übertragene Titel …", …
    QStringList parts() const { return parts_; }
    // Every bullet line in order.
    QStringList lines() const { return lines_; }

private:
    QPushButton* close_ = nullptr;
    QStringList parts_;
    QStringList lines_;
};

APP_EXPORT QCoro::Task<> showSyncHistoryDetails(SyncHistoryEntry entry);

// Runs the entry's sync again: activates the profile, connects to its last address when its
// phone is not the connected one, loads the entry's sources (the profile's when it has none)
// without storing them, then prepares and starts while the phone stays connected and idle.
APP_EXPORT QCoro::Task<> repeatProfileSync(PageContext& page, SyncProfile profile, SyncHistoryEntry entry);

} // namespace app
