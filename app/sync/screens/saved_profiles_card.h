#pragma once

#include "app_export.h"

#include "sync/records/sync_profile.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace app {

class ElidedLabel;
class PageContext;

// One saved profile: the phone icon, name, sources and state, the chips; a click activates it.
class APP_EXPORT SavedProfileRow : public QFrame {
    Q_OBJECT
public:
    SavedProfileRow(const SyncProfile& profile, bool connected, QWidget* parent = nullptr);
    const SyncProfile& profile() const { return profile_; }
    void setProfile(const SyncProfile& profile) { profile_ = profile; }
    bool connectedIcon() const { return connected_; }
    QString title() const;
    QString subtitle() const;
    QStringList chips() const { return chips_; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    SyncProfile profile_;
    bool connected_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QStringList chips_;
};

// The body of "Gespeicherte Handy- und Sync-Profile"; the rows are built again only when the
// profiles or the connected phone changed.
class APP_EXPORT SavedProfilesBody : public QWidget {
    Q_OBJECT
public:
    explicit SavedProfilesBody(PageContext& page, QWidget* parent = nullptr);
    void refresh();
    QList<SavedProfileRow*> rows() const { return rows_; }
    QString emptyText() const;

private:
    PageContext& page_;
    QLabel* empty_;
    QVBoxLayout* list_;
    QList<QWidget*> built_;
    QList<SavedProfileRow*> rows_;
    QStringList shownKeys_;
    QString shownDevice_;
    bool builtOnce_ = false;
};

class APP_EXPORT SavedProfilesCard : public QWidget {
    Q_OBJECT
public:
    explicit SavedProfilesCard(PageContext& page, QWidget* parent = nullptr);
    void refresh() { body_->refresh(); }
    SavedProfilesBody* body() const { return body_; }

private:
    SavedProfilesBody* body_;
};

} // namespace app
