#pragma once

#include "app_export.h"

#include "ui/page_id.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace app {

// One clickable row of the sidebar: icon, label and an optional badge pill. It is drawn
// by hand, so a refresh only changes its values and repaints.
class APP_EXPORT NavItem : public QWidget {
    Q_OBJECT
public:
    NavItem(const QString& icon, const QString& label, bool nested, QWidget* parent = nullptr);

    void setHighlighted(bool highlighted);
    void setBadge(std::optional<int> badge);
    // Colour of the icon (and the highlight tint when set); the theme's text colour otherwise.
    void setAccent(const QColor& accent, bool tintHighlight);
    // Bold text instead of the highlight fill, for rows that mark themselves with a tint.
    bool highlighted() const { return highlighted_; }
    std::optional<int> badge() const { return badge_; }
    const QString& label() const { return label_; }

    QSize sizeHint() const override;
    // Where the label is drawn (cut with an ellipsis when it is wider) and in which font.
    QRect labelRect() const;
    QFont labelFont() const;

    // The page a navigation row leads to; -1 for rows that open something else.
    // The page the row opens; none for rows that open no page (playlists).
    std::optional<PageId> targetPage() const { return targetPage_; }
    void setTargetPage(PageId page) { targetPage_ = page; }

signals:
    void clicked();
    void contextMenuRequested(const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF badgeRect() const;

    QString icon_;
    QString label_;
    bool nested_;
    bool highlighted_ = false;
    bool hovered_ = false;
    std::optional<int> badge_;
    QColor accent_;
    bool tintHighlight_ = false;
    std::optional<PageId> targetPage_;
};

} // namespace app
