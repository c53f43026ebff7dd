/*
 * Builds a small prompt for a profile name and turns its outcome into an optional string.
 * askProfileName creates the dialog, waits for it to close and reads the text field only after a
 * confirmed answer. The constructor wires the button and the Enter key to the same confirmation.
 * Nothing here tests the text, so a caller has to expect an empty or blank name.
 */
#include "sync/selection/profile_name_dialog.h"

#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

// The widgets are children of the dialog, and Qt deletes them with it, so the class needs no
// destructor for them.
ProfileNameDialog::ProfileNameDialog(const Texts& texts, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("profileNameDialog"));
    setWindowTitle(texts.title);
    const ThemeColors& colors = themeColors();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(iconLabel(texts.icon, 24, colors.primary, this));
    auto* heading = new QLabel(texts.title, this);
    // By default a QLabel guesses the format, and text that looks like markup would be rendered as
    // such.
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeFont(TextRole::TitleLarge));
    head->addWidget(heading, 1);
    layout->addLayout(head);

    auto* label = new QLabel(QStringLiteral("Profilname"), this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    name_ = new QLineEdit(texts.name, this);
    name_->setObjectName(QStringLiteral("profileName"));
    name_->setPlaceholderText(texts.hint);
    name_->setAccessibleName(QStringLiteral("Profilname"));
    name_->setMinimumWidth(380);
    label->setBuddy(name_);
    layout->addWidget(name_);
    if (!texts.explanation.isEmpty()) {
        auto* explanation = new QLabel(texts.explanation, this);
        explanation->setTextFormat(Qt::PlainText);
        explanation->setWordWrap(true);
        layout->addWidget(explanation);
    }

    auto* actions = new QHBoxLayout();
    actions->addStretch(1);
    cancel_ = new QPushButton(literalButtonText(QStringLiteral("Abbrechen")), this);
    cancel_->setObjectName(QStringLiteral("profileNameCancel"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter in the field
    // would then click one of them as well. With this off on both buttons, returnPressed below is
    // what confirms on Enter.
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    actions->addWidget(cancel_);
    confirm_ = new QPushButton(literalButtonText(texts.confirm), this);
    confirm_->setObjectName(QStringLiteral("profileNameConfirm"));
    confirm_->setAutoDefault(false);
    confirm_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; "
                                           "padding: 6px 14px; }")
                                .arg(colors.primary.name(), colors.onPrimary.name()));
    connect(confirm_, &QPushButton::clicked, this, [this] { confirmDialog(this); });
    actions->addWidget(confirm_);
    layout->addLayout(actions);
    connect(name_, &QLineEdit::returnPressed, this, [this] { confirmDialog(this); });

    setFocusProxy(name_);
    name_->setFocus();
    // With the preset name selected, typing replaces it at once.
    name_->selectAll();
}

QCoro::Task<std::optional<QString>> askProfileName(ProfileNameDialog::Texts texts)
{
    const QPointer<ProfileNameDialog> dialog = new ProfileNameDialog(texts, dialogParentWindow());
    auto asking = openDialog(dialog);
    const std::optional<bool> answer = co_await asking;
    std::optional<QString> name;
    // If the dialog was destroyed during the wait, the name stays without a value, as after
    // cancelling. Otherwise the text is fetched before the dialog is handed to deleteLater.
    if (dialog) {
        if (isConfirmed(answer))
            name = dialog->nameField()->text();
        dialog->deleteLater();
    }
    co_return name;
}

} // namespace app

#include "moc_profile_name_dialog.cpp"
