#pragma once

#include "app_export.h"

#include "ui/page_frame.h"

#include <QList>
#include <QWidget>

#include <functional>

namespace app {

class PageContext;

// One tile of the tools page: an icon in a circle, the bold title, the description and a
// chevron. A click anywhere on it, or Enter or Space while it has the focus, runs the action.
class APP_EXPORT ToolTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 330;

    ToolTile(const QString& icon, const QString& title, const QString& description, std::function<void()> action,
             QWidget* parent = nullptr);
    const QString& title() const { return title_; }
    void trigger();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString title_;
    std::function<void()> action_;
    bool hovered_ = false;
};

// Page 22 "Tools": the card of the four tiles.
class APP_EXPORT ToolsPage : public PageFrame {
    Q_OBJECT
public:
    explicit ToolsPage(PageContext& page, QWidget* parent = nullptr);
    const QList<ToolTile*>& tiles() const { return tiles_; }

private:
    QList<ToolTile*> tiles_;
};

} // namespace app
