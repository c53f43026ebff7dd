#pragma once

#include "app_export.h"

#include "ui/page_id.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace app {
class ElidedLabel;
}
class QScrollArea;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace app {

class ConnectionIndicator;
class GroupHeader;
class MiniPlayerFooter;
class NavItem;
class PageWidget;
class DataNoticeBanner;
class SyncBanner;
class SyncPageState;

// Titles and subtitles of the top bar by page.
APP_EXPORT QString pageTitle(PageId pageId);
APP_EXPORT QString pageSubtitle(PageId pageId);
// The top bar's texts for the current state, with the rules of the all-tracks page.
APP_EXPORT QString topBarTitle(const SyncPageState& page);
APP_EXPORT QString topBarSubtitle(const SyncPageState& page);

// One navigation row of the sidebar.
APP_EXPORT NavItem* navItem(SyncPageState& page, PageId pageId, const QString& icon, const QString& label,
                            bool nested = false, QWidget* parent = nullptr);

// The page for the current page id.
APP_EXPORT QWidget* currentPage(SyncPageState& page);

class APP_EXPORT Sidebar : public QWidget {
    Q_OBJECT
public:
    explicit Sidebar(SyncPageState& page, QWidget* parent = nullptr);
    void refresh();
    QList<NavItem*> items() const;
    NavItem* item(const QString& label) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildGroups();
    QString structureKey() const;

    SyncPageState& page_;
    QVBoxLayout* groups_;
    GroupHeader* libraryHeader_ = nullptr;
    GroupHeader* playlistsHeader_ = nullptr;
    GroupHeader* syncHeader_ = nullptr;
    QString builtKey_;
};

class APP_EXPORT TopBar : public QWidget {
    Q_OBJECT
public:
    explicit TopBar(SyncPageState& page, QWidget* parent = nullptr);
    void refresh();
    QString title() const;
    QString subtitle() const;
    QToolButton* queueToggle() const { return queueToggle_; }
    ConnectionIndicator* connection() const { return connection_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SyncPageState& page_;
    ElidedLabel* title_;
    ElidedLabel* subtitle_;
    QToolButton* queueToggle_;
    ConnectionIndicator* connection_;
};

// Shows one page; a new page is built only when the shown page changes.
class APP_EXPORT PageArea : public QWidget {
    Q_OBJECT
public:
    explicit PageArea(SyncPageState& page, QWidget* parent = nullptr);
    void refresh();
    // Tests show a page of their own (one that throws, say).
    void setPageFactory(std::function<QWidget*()> factory);
    QWidget* currentWidget() const { return current_; }

private:
    QString pageKey() const;
    void replacePage();

    SyncPageState& page_;
    QVBoxLayout* layout_;
    QPointer<QWidget> current_;
    QString shownKey_;
    std::function<QWidget*()> factory_;
};

// How the window content comes: whole in its constructor, or part by part after it.
enum class FrameBuild { atOnce, inSteps };

// The window content: sidebar, top bar, sync banner, page, footer and queue sidebar. Built in
// steps, the frame shows its background at once and adds one part per turn of the event loop,
// so that the window's first frame and each later one stay short; until its part is there, an
// accessor below gives null.
class APP_EXPORT MainFrame : public QWidget {
    Q_OBJECT
public:
    explicit MainFrame(SyncPageState& page, QWidget* parent = nullptr, FrameBuild build = FrameBuild::atOnce);
    void refresh();

    Sidebar* sidebar() const { return sidebar_; }
    TopBar* topBar() const { return topBar_; }
    PageArea* pageArea() const { return pageArea_; }
    MiniPlayerFooter* footer() const { return footer_; }
    QWidget* queueSidebar() const { return queueSidebar_; }
    DataNoticeBanner* dataNotices() const { return dataNotices_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Adds the next part; false once all are there.
    bool addNextPart();
    void addPartsInSteps();
    void startPendingParts();

    SyncPageState& page_;
    Sidebar* sidebar_ = nullptr;
    TopBar* topBar_ = nullptr;
    SyncBanner* banner_ = nullptr;
    DataNoticeBanner* dataNotices_ = nullptr;
    PageArea* pageArea_ = nullptr;
    MiniPlayerFooter* footer_ = nullptr;
    QHBoxLayout* row_;
    QVBoxLayout* column_;
    QPointer<QWidget> queueSidebar_;
    int nextPart_ = 0;
    bool partsPending_ = false;
};

} // namespace app
