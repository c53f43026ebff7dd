/*
 * Builds the scrolling shell around a page's content, and a small icon-and-text chip. The page's
 * widget sits in a padded inner widget, which the scroll area resizes to its viewport, so content
 * scrolls only vertically. The chip takes its colours and font from the theme once, at
 * construction.
 */
#include "ui/page_frame.h"

#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace app {

PageFrame::PageFrame(QWidget* content, QWidget* parent) : PageWidget(parent), content_(content)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);

    auto* inner = new QWidget;
    inner->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(20, 18, 20, 20);
    if (content_) {
        // The content fills the width up to 1500 px; beyond that the spacers centre it.
        content_->setMaximumWidth(1500);
        // The zero stretch gives the spacers nothing until the content reaches its maximum: a 1900
        // px viewport leaves 1860 inside the margins, so 360 px are split between them.
        row->addStretch(0);
        row->addWidget(content_, 1, Qt::AlignTop);
        row->addStretch(0);
    } else {
        row->addStretch();
    }
    // Passes ownership of inner, and with it the content, to the scroll area; the layout must
    // already be set on inner by now for its contents to show.
    scroll_->setWidget(inner);
    outer->addWidget(scroll_);
}

Chip::Chip(const QString& icon, const QString& text, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 12, 5);
    row->setSpacing(6);
    row->addWidget(iconLabel(icon, 16, themeColors().primary, this));
    label_ = new QLabel(text, this);
    label_->setTextFormat(Qt::PlainText);
    label_->setFont(themeFont(TextRole::BodyMedium));
    row->addWidget(label_);
    // A plain QWidget paints its palette's Window colour only with this on.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, themeColors().surfaceContainerHigh);
    setPalette(p);
}

QString Chip::text() const { return label_->text(); }

void Chip::setText(const QString& text)
{
    if (label_->text() != text)
        label_->setText(text);
}

} // namespace app

#include "moc_page_frame.cpp"
