#include "ui/wheel_guard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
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
        // Every event of the program passes here: the type decides before any cast.
        const QEvent::Type type = event->type();
        if (type != QEvent::Wheel && type != QEvent::Polish)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* control = static_cast<QWidget*>(watched);
        if (!isWheelGuarded(control))
            return false;
        if (type == QEvent::Polish) {
            // Qt focuses a wheel-focus control under the pointer before any filter sees the turn.
            if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                control->setFocusPolicy(Qt::StrongFocus);
            return false;
        }
        if (control->hasFocus() || !insideScrollArea(control))
            return false;
        // Ignored and taken: Qt hands the turn on to the parents, the page's viewport scrolls.
        event->ignore();
        return true;
    }
};

} // namespace

bool isWheelGuarded(const QWidget* control)
{
    if (!control)
        return false;
    if (qobject_cast<const QAbstractSlider*>(control))
        return !qobject_cast<const QScrollBar*>(control);
    return qobject_cast<const QAbstractSpinBox*>(control) || qobject_cast<const QComboBox*>(control);
}

void installWheelGuard(QApplication& application)
{
    static QPointer<WheelGuard> installed;
    if (installed && installed->parent() == &application)
        return;
    installed = new WheelGuard(&application);
    application.installEventFilter(installed);
}

} // namespace app
