/*
 * Builds a question dialog whose buttons end it through three helpers: yes calls confirmDialog, no
 * calls cancelDialog and the optional leading button calls closeDialog. The constructor lays out
 * title, text and button row, and keeps the row so that addLeadingButton can insert into it later.
 * Which button Enter presses is set by the default flag, which moves from no to the leading button
 * once that exists.
 */
#include "ui/question_dialog.h"

#include "ui/dialog_actions.h"
#include "ui/formatters.h"
#include "ui/icons.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

QuestionDialog::QuestionDialog(const QString& title, const QString& text, const QString& noLabel,
                               const QString& yesLabel, const QString& yesIcon, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("questionDialog"));
    setWindowTitle(title);
    const ThemeColors& colors = themeColors();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("questionTitle"));
    heading->setTextFormat(Qt::PlainText);
    heading->setFont(themeFont(TextRole::TitleLarge));
    layout->addWidget(heading);

    text_ = new QLabel(text, this);
    text_->setObjectName(QStringLiteral("questionText"));
    // Plain text keeps markup in the question, such as a name containing angle brackets, from
    // being interpreted.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setMaximumWidth(520);
    layout->addWidget(text_);

    auto* actions = new QHBoxLayout();
    actions_ = actions;
    actions->addStretch(1);
    noButton_ = new QPushButton(literalButtonText(noLabel), this);
    noButton_->setObjectName(QStringLiteral("questionNoButton"));
    // Enter answers with the button that keeps things as they are; yes is only emphasised.
    noButton_->setAutoDefault(false);
    noButton_->setDefault(true);
    connect(noButton_, &QPushButton::clicked, this, [this] { cancelDialog(this); });
    actions->addWidget(noButton_);
    yesButton_ = new QPushButton(literalButtonText(yesLabel), this);
    yesButton_->setObjectName(QStringLiteral("questionYesButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and such a button becomes
    // the default when it gets the focus. Without this line, tabbing to yes would make Enter
    // confirm.
    yesButton_->setAutoDefault(false);
    if (!yesIcon.isEmpty())
        yesButton_->setIcon(icon(yesIcon, 18, colors.onPrimary));
    yesButton_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 6px; "
                                             "padding: 6px 14px; }")
                                  .arg(colors.primary.name(), colors.onPrimary.name()));
    connect(yesButton_, &QPushButton::clicked, this, [this] { confirmDialog(this); });
    actions->addWidget(yesButton_);
    layout->addLayout(actions);
}

QPushButton* QuestionDialog::addLeadingButton(const QString& label)
{
    // A further call only relabels the existing button, so there is never a second one or a second
    // connection.
    if (!leadingButton_) {
        leadingButton_ = new QPushButton(literalButtonText(label), this);
        leadingButton_->setObjectName(QStringLiteral("questionLeadingButton"));
        // Closing without an answer keeps even more as it is than "no".
        leadingButton_->setAutoDefault(false);
        // A dialog has one default button at a time, so this also clears the flag on noButton_.
        leadingButton_->setDefault(true);
        connect(leadingButton_, &QPushButton::clicked, this, [this] { closeDialog(this); });
        // The stretch is item 0 and no is item 1, so the new button goes in at 1 and the order
        // becomes stretch, leading, no, yes.
        actions_->insertWidget(actions_->indexOf(noButton_), leadingButton_);
    } else {
        leadingButton_->setText(literalButtonText(label));
    }
    return leadingButton_;
}

} // namespace app

#include "moc_question_dialog.cpp"
