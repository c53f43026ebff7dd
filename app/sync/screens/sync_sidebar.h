#pragma once

#include "app_export.h"

#include <QWidget>

class QLabel;

namespace app {

class GroupHeader;
class PageContext;

// Header of the sidebar group "Synchronisieren"; the frame keeps it current with refresh.
APP_EXPORT GroupHeader* syncMenuHeader(PageContext& page, QWidget* parent = nullptr);
APP_EXPORT void refreshSyncMenuHeader(GroupHeader& header, const PageContext& page);

// The pill at the right of the top bar: connected phone, or "Kein Handy verbunden".
class APP_EXPORT ConnectionIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionIndicator(QWidget* parent = nullptr);
    void refresh(const PageContext& page);
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    QLabel* text_;
    QColor accent_;
};
APP_EXPORT ConnectionIndicator* connectionIndicator(QWidget* parent = nullptr);

// The strip under the top bar while a sync runs.
class APP_EXPORT SyncBanner : public QWidget {
    Q_OBJECT
public:
    SyncBanner(PageContext& page, QWidget* parent = nullptr);
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PageContext& page_;
    QLabel* text_;
};
APP_EXPORT SyncBanner* syncBanner(PageContext& page, QWidget* parent = nullptr);

} // namespace app
