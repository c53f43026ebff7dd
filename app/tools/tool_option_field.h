#pragma once

#include "app_export.h"

#include <QString>
#include <QVariant>
#include <QWidget>

class QComboBox;
class QLabel;

namespace app {

struct AudioConversionFormat;

// An option of the converter's and the cutter's output: a drop-down under its label.
// `chosen` hands over the value of the entry the user took (an invalid one for no entry);
// what the state shows is set quietly.
class APP_EXPORT ToolOptionField : public QWidget {
    Q_OBJECT
public:
    // The label's text is also the drop-down's accessible name.
    ToolOptionField(const QString& label, const QString& objectName, QWidget* parent = nullptr);

    QComboBox* box() const { return box_; }
    QLabel* label() const { return label_; }

    void addChoice(const QString& text, const QVariant& value);
    // The format's qualities under its quality label; refilled only for another format.
    void showQualities(const AudioConversionFormat& format);
    // Marks the entry at the index (-1: none) without reporting it.
    void showIndex(int index);
    // Marks the first entry with the value, none when no entry has it.
    void showValue(const QVariant& value);

signals:
    void chosen(const QVariant& value);

private:
    QLabel* label_;
    QComboBox* box_;
    QString shownFormat_;
};

} // namespace app
