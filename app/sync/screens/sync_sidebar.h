#pragma once

#include "app_export.h"

#include <QWidget>

class QLabel;

namespace app {

class ElidedLabel;
class GroupHeader;
class PageContext;

// Header of the sidebar group "Synchronisieren"; the frame keeps it current with refresh.
APP_EXPORT GroupHeader* syncMenuHeader(PageContext& page, QWidget* parent = nullptr);
APP_EXPORT void refreshSyncMenuHeader(GroupHeader& header, const PageContext& page);

// The pill at the right of the top bar: connected phone, or "Kein Handy verbunden". One
// line, cut with "…" beyond its widest: a phone's long name never widens the window.
class APP_EXPORT ConnectionIndicator : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxTextWidth = 320;

    explicit ConnectionIndicator(QWidget* parent = nullptr);
    void refresh(const PageContext& page);
    QString text() const;
    // The text as the pill shows it now.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_;
    ElidedLabel* text_;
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
