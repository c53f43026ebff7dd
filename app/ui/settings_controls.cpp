/*
 * Small factories and update helpers for building settings pages. The factories create labels,
 * rows, buttons and bars with the theme's fonts and colours; the update helpers put new state into
 * these widgets during a refresh and skip the write where nothing differs. textLabel is the base
 * of switchRow's subtitle and of statusLabel, and showStatus builds on setTextIfChanged. Theme
 * colours are read when a widget is made, so existing ones keep theirs.
 */
#include "ui/settings_controls.h"

#include "ui/chip_button.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/switch_button.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace app {

void addSettingsCard(QVBoxLayout* column, QWidget* card)
{
    // The gap goes before the card, so the first card has it too and none trails the last.
    column->addSpacing(18);
    column->addWidget(card);
}

QString utf8(const char* text) { return QString::fromUtf8(text); }

QLabel* textLabel(const QString& text, TextRole role, const QColor& color, QWidget* parent, bool wrap)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(themeFont(role));
    label->setWordWrap(wrap);
    QPalette p = label->palette();
    // QLabel draws its text in the WindowText role.
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

QWidget* column(QVBoxLayout*& layout, int spacing)
{
    // Created without a parent: the caller has to place the box in a layout or parent, and fills
    // it through the layout handed back by reference.
    auto* box = new QWidget;
    layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

QToolButton* chip(const QString& iconName, const QString& text, QWidget* parent)
{
    return new ChipButton(iconName, text, parent);
}

SwitchRow switchRow(const QString& title, const QString& subtitle, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(2);
    auto* box = new SwitchButton(title, widget);
    box->setFont(themeFont(TextRole::BodyLarge));
    layout->addWidget(box);
    auto* sub = textLabel(subtitle, TextRole::BodySmall, themeColors().onSurfaceVariant, widget);
    sub->setContentsMargins(SwitchButton::kTextOffset, 0, 0, 0);
    // A hidden label takes no room in the layout. Code that fills an empty subtitle later must
    // also make it visible.
    sub->setVisible(!subtitle.isEmpty());
    layout->addWidget(sub);
    return {widget, box, sub};
}

void setCheckedQuietly(QAbstractButton* button, bool checked)
{
    if (button->isChecked() == checked)
        return;
    // Blocks toggled as well as the other signals, so showing stored state does not run the
    // handlers meant for the user's changes.
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

void setTextIfChanged(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
}

QPushButton* textButton(const QString& iconName, const QString& objectName, QWidget* parent)
{
    // Starts with an icon and no text; the caller supplies the text.
    auto* button = new QPushButton(icon(iconName, 18, themeColors().primary), QString(), parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    return button;
}

QProgressBar* progressBar(const QString& objectName, QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    return bar;
}

// Uses a fixed scale of 1000 in place of the total, so a changing total leaves the range alone: 1
// of 3 shows as 333. A done count above the total is held at 1000.
void showProgress(QProgressBar* bar, int done, int total)
{
    constexpr int steps = 1000;
    // With no known total the range becomes 0 to 0, which Qt shows as a busy indicator; the next
    // call with a total restores the scale.
    if (total <= 0) {
        if (bar->maximum() != 0)
            bar->setRange(0, 0);
        return;
    }
    if (bar->maximum() != steps)
        bar->setRange(0, steps);
    const double share = std::clamp(double(done) / double(total), 0.0, 1.0);
    bar->setValue(int(std::lround(share * steps)));
}

QLabel* statusLabel(const QString& objectName, QWidget* parent)
{
    QLabel* label = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, parent);
    label->setObjectName(objectName);
    // Caps the height at two lines plus 2 px, for instance 32 at a line spacing of 15, so a long
    // message cannot push the page down. It relies on textLabel having set the font already.
    label->setMaximumHeight(2 * label->fontMetrics().lineSpacing() + 2);
    return label;
}

// An empty text hides the label and closes its gap. The label needs a parent by then, since
// showing a parentless widget opens it as a window.
void showStatus(QLabel* label, const QString& text)
{
    setTextIfChanged(label, text);
    label->setVisible(!text.isEmpty());
}

} // namespace app
