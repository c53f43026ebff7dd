/*
 * Shows a short message over the bottom edge of the parent and hides it by timer. showMessage sets
 * the text, sizes and positions the label, then starts the countdown. An event filter on the
 * parent repeats the placement on resize, so the parent must not be null.
 */
#include "ui/snack_bar.h"

#include "ui/theme.h"

#include <QEvent>

namespace app {

namespace {
constexpr int kShowMs = 4000;
}

SnackBar::SnackBar(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("snackBar"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMargin(14);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, themeColors().surfaceContainerHighest);
    p.setColor(QPalette::WindowText, themeColors().onSurface);
    setPalette(p);
    setFont(themeFont(TextRole::BodyLarge));
    hide();
    hideTimer_.setSingleShot(true);
    hideTimer_.setInterval(kShowMs);
    connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
    parent->installEventFilter(this);
}

void SnackBar::showMessage(const QString& text)
{
    setText(text);
    place();
    show();
    raise();
    // Starting a running timer restarts it, so a replacing message gets its full time.
    hideTimer_.start();
}

bool SnackBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void SnackBar::place()
{
    const QWidget* area = parentWidget();
    const int width = qMin(area->width() - 32, 640);
    // A 1000 px parent gives 640, a 600 px one 568, and a 100 px one 120.
    setFixedWidth(qMax(width, 120));
    adjustSize();
    move((area->width() - this->width()) / 2, area->height() - height() - 16);
}

} // namespace app

#include "moc_snack_bar.cpp"
