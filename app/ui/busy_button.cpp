/*
 * Assembles an icon, a spinner that starts hidden and a text label in a row inside a plain push
 * button. The returned struct only points at these widgets, which the button owns, so it must not
 * be used once the button is gone; show() then switches the same widgets between idle and busy.
 */
#include "ui/busy_button.h"

#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace app {

void BusyButton::show(bool busy, const QString& label) const
{
    button->setEnabled(!busy);
    glyph->setVisible(!busy);
    spinner->setVisible(busy);
    setTextIfChanged(text, label);
    // A push button takes its size hint from its own text and icon, both unset here, and not from
    // a layout inside it. The row is therefore measured last, after the label and the visible
    // symbol have changed.
    button->setMinimumSize(button->layout()->sizeHint());
}

BusyButton busyButton(const QString& iconName, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(12, 6, 14, 6);
    row->setSpacing(8);
    QLabel* glyph = iconLabel(iconName, 18, themeColors().primary, button);
    auto* spinner = new Spinner(button);
    spinner->hide();
    QLabel* text = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, button, false);
    text->setObjectName(objectName + QStringLiteral("Text"));
    row->addWidget(glyph);
    row->addWidget(spinner);
    row->addWidget(text);
    return {button, glyph, spinner, text};
}

} // namespace app
