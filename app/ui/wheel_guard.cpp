#include "ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QWidget>

namespace app {

namespace {

bool insideScrollArea(const QWidget* widget)
{
    for (const QWidget* parent = widget->parentWidget(); parent; parent = parent->parentWidget()) {
        if (qobject_cast<const QAbstractScrollArea*>(parent))
            return true;
        if (parent->isWindow())
            break;
    }
    return false;
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        auto* control = static_cast<QWidget*>(watched);
        if (control->hasFocus() || !insideScrollArea(control))
            return false;
        // Ignored and taken: Qt hands the turn on to the parents, the page's viewport scrolls.
        event->ignore();
        return true;
    }
};

} // namespace

void wheelOnlyWhenFocused(QWidget* control)
{
    if (!control)
        return;
    if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
        control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(new WheelGuard(control));
}

} // namespace app
