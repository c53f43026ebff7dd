#pragma once

#include "app_export.h"

#include "ui/page_id.h"

#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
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
// steps, the frame shows its background at once and then builds, draws offscreen and places one
// part after the other, each step in a turn of the event loop and one part per painted frame,
// the page once the library's restore has chosen it, so that the window's first frame and each
// later one stay short; until its part is placed, an accessor below gives null.
class APP_EXPORT MainFrame : public QWidget {
    Q_OBJECT
public:
    explicit MainFrame(SyncPageState& page, QWidget* parent = nullptr, FrameBuild build = FrameBuild::atOnce);
    void refresh();

    Sidebar* sidebar() const { return placedParts_ > kSidebarPart ? sidebar_ : nullptr; }
    TopBar* topBar() const { return placedParts_ > kBarsPart ? topBar_ : nullptr; }
    PageArea* pageArea() const { return placedParts_ > kPagePart ? pageArea_ : nullptr; }
    MiniPlayerFooter* footer() const { return placedParts_ > kFooterPart ? footer_ : nullptr; }
    QWidget* queueSidebar() const { return queueSidebar_; }
    DataNoticeBanner* dataNotices() const { return placedParts_ > kBarsPart ? dataNotices_ : nullptr; }
    // Runs while the page waits for the library's restore; at its end the page comes anyway.
    QTimer& restoreWait() { return restoreWait_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The parts in the order they come; the page comes last, as it waits for the restore.
    static constexpr int kSidebarPart = 0;
    static constexpr int kBarsPart = 1;
    static constexpr int kFooterPart = 2;
    static constexpr int kPagePart = 3;
    static constexpr int kPartCount = 4;
    // What the steps wait for before the next one.
    enum class Awaiting { nothing, paint, restore };

    void buildPart(int part);
    void refreshPart(int part);
    void placePart(int part);
    QList<QWidget*> partWidgets(int part) const;
    // Hides and sizes a built part and lists its widgets to draw offscreen.
    void prepareWarming(int part);
    // Draws listed widgets into the scratch image for a few milliseconds; true while some are left.
    bool warmSome();
    void scheduleStep();
    void nextStep();
    void resumeSteps(Awaiting what);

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
    int fontSteps_ = 0;
    int builtParts_ = 0;
    int placedParts_ = 0;
    Awaiting awaiting_ = Awaiting::nothing;
    bool pageWaitOver_ = false;
    QTimer restoreWait_;
    QMetaObject::Connection idle_;
    QList<QPointer<QWidget>> warming_;
    QImage scratch_;
    QPixmap background_;
};

} // namespace app
