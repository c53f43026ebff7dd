#pragma once

#include "app_export.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace app {

// Asks for the name of a device profile: an icon and title, the name field ("Profilname")
// with a hint, an optional explanatory line, "Abbrechen" and a filled confirm button.
class APP_EXPORT ProfileNameDialog : public QDialog {
    Q_OBJECT
public:
    struct Texts {
        QString icon;
        QString title;
        QString name;        // the field's text at the start
        QString explanation; // none when empty
        QString hint;
        QString confirm;
    };
    explicit ProfileNameDialog(const Texts& texts, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

private:
    QLineEdit* name_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* confirm_ = nullptr;
};

// Shows the dialog; the field's text (untrimmed) when it is confirmed by the button or
// Enter, none for every other way of closing it.
APP_EXPORT QCoro::Task<std::optional<QString>> askProfileName(ProfileNameDialog::Texts texts);

} // namespace app
