/*
 * Builds the widgets the tool cards share: the progress panel and the plain buttons of the idle
 * row. It connects no signals and keeps no state; the card wires the stop button and updates the
 * rest through the returned pointers.
 */
#include "tools/tool_run_panel.h"

#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

ToolRunPanel toolRunPanel(const QString& prefix, QWidget* parent)
{
    QVBoxLayout* layout = nullptr;
    ToolRunPanel panel{};
    panel.widget = column(layout, 8);
    // Makes the caller's widget the owner; the struct holds plain pointers that are valid only as
    // long as it lives.
    panel.widget->setParent(parent);
    panel.bar = progressBar(prefix + QStringLiteral("Progress"), panel.widget);
    layout->addWidget(panel.bar);
    panel.progress = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, panel.widget);
    panel.progress->setObjectName(prefix + QStringLiteral("ProgressText"));
    layout->addWidget(panel.progress);
    panel.status = statusLabel(prefix + QStringLiteral("Status"), panel.widget);
    layout->addWidget(panel.status);
    panel.stop = textButton(QStringLiteral("stop_circle"), prefix + QStringLiteral("StopButton"), panel.widget);
    // Says what a stop does: the current track is still finished.
    panel.stop->setText(QStringLiteral("Nach aktuellem Titel stoppen"));
    layout->addWidget(panel.stop, 0, Qt::AlignLeft);
    return panel;
}

QPushButton* toolButton(const QString& iconName, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(icon(iconName, 18, themeColors().primary), QString(), parent);
    button->setObjectName(objectName);
    return button;
}

} // namespace app
