#pragma once

#include "app_export.h"

#include <QDialog>
#include <QString>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace app {

// A yes-or-no question: title, text, a "no" button and a filled "yes" button with an
// optional icon. Opened with openDialog(): yes gives true, no false, any other close none.
// Yes acts (deletes, replaces, writes); no keeps things as they are and is the default
// button, so Enter never acts and Escape closes with no answer. A leading button, which
// answers nothing, takes the default from no.
class APP_EXPORT QuestionDialog : public QDialog {
    Q_OBJECT
public:
    QuestionDialog(const QString& title, const QString& text, const QString& noLabel, const QString& yesLabel,
                   const QString& yesIcon = {}, QWidget* parent = nullptr);

    // Puts a first button before "no" that closes without an answer, as dismissing does.
    QPushButton* addLeadingButton(const QString& label);

    QPushButton* leadingButton() const { return leadingButton_; }
    QPushButton* noButton() const { return noButton_; }
    QPushButton* yesButton() const { return yesButton_; }
    QLabel* textLabel() const { return text_; }

private:
    QLabel* text_ = nullptr;
    QHBoxLayout* actions_ = nullptr;
    QPushButton* leadingButton_ = nullptr;
    QPushButton* noButton_ = nullptr;
    QPushButton* yesButton_ = nullptr;
};

} // namespace app
