#pragma once

#include "app_export.h"

#include <QScrollArea>

class QLabel;

namespace app {

// A page the frame shows; it refreshes its widgets in place when the state changes.
class APP_EXPORT PageWidget : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void refresh() {}
};

// The frame of every page: a vertical scroll area, padding 20/18/20/20, content at most 1500 wide.
class APP_EXPORT PageFrame : public PageWidget {
    Q_OBJECT
public:
    explicit PageFrame(QWidget* content = nullptr, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    QScrollArea* scroll_;
    QWidget* content_;
};

// A small chip: an icon at 16 and a label.
class APP_EXPORT Chip : public QWidget {
    Q_OBJECT
public:
    Chip(const QString& icon, const QString& text, QWidget* parent = nullptr);
    QString text() const;
    // Changes the text in place when it differs, so an unchanged refresh lays out nothing.
    void setText(const QString& text);

private:
    QLabel* label_;
};

} // namespace app
