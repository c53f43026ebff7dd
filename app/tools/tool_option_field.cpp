/*
 * Wraps a labelled combo box so that only the user's own choice is reported through `chosen`,
 * while values set from the state stay silent.
 */
#include "tools/tool_option_field.h"

#include "tools/converter/audio_conversion_format.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace app {

ToolOptionField::ToolOptionField(const QString& label, const QString& objectName, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    label_ = textLabel(label, TextRole::BodySmall, themeColors().onSurfaceVariant, this, false);
    box_ = new QComboBox(this);
    box_->setObjectName(objectName);
    box_->setAccessibleName(label);
    layout->addWidget(label_);
    layout->addWidget(box_);
    // `activated` fires for a user's choice, even of the entry already shown, and not for a change
    // made in code.
    connect(box_, &QComboBox::activated, this,
            [this](int index) { emit chosen(index >= 0 ? box_->itemData(index) : QVariant()); });
}

void ToolOptionField::addChoice(const QString& text, const QVariant& value) { box_->addItem(text, value); }

void ToolOptionField::showQualities(const AudioConversionFormat& format)
{
    // Without this return each refresh would rebuild the list and lose the marked entry.
    if (shownFormat_ == format.id)
        return;
    shownFormat_ = format.id;
    // clear() and the first added item change the current index, which listeners on the box itself
    // would otherwise hear of.
    const QSignalBlocker blocker(box_);
    box_->clear();
    for (const AudioConversionQuality& quality : format.qualities)
        box_->addItem(quality.label, quality.value);
    label_->setText(format.qualityLabel);
    box_->setAccessibleName(format.qualityLabel);
}

void ToolOptionField::showIndex(int index)
{
    if (box_->currentIndex() == index)
        return;
    const QSignalBlocker blocker(box_);
    box_->setCurrentIndex(index);
}

// findData gives -1 for an unknown value, which showIndex takes as no entry.
void ToolOptionField::showValue(const QVariant& value) { showIndex(box_->findData(value)); }

} // namespace app

#include "moc_tool_option_field.cpp"
