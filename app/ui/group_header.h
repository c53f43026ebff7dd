#pragma once

#include "app_export.h"

#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace app {

// The header of a sidebar group: icon, bold label, an optional count and an arrow that
// turns half a turn in 180 ms when the group opens.
class APP_EXPORT GroupHeader : public QWidget {
    Q_OBJECT
public:
    GroupHeader(const QString& icon, const QString& label, QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    void setHighlighted(bool highlighted);
    void setCount(std::optional<int> count);
    bool expanded() const { return expanded_; }
    bool highlighted() const { return highlighted_; }
    std::optional<int> count() const { return count_; }
    const QString& label() const { return label_; }

    QSize sizeHint() const override { return {200, 42}; }

signals:
    void clicked();
    void contextMenuRequested(const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString icon_;
    QString label_;
    bool expanded_ = true;
    bool highlighted_ = false;
    std::optional<int> count_;
    qreal arrowTurn_ = 0.5; // in turns; 0.5 points up (expanded)
    QVariantAnimation arrowAnimation_;
};

} // namespace app
