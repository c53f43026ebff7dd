#pragma once

#include "app_export.h"

#include <QToolButton>

namespace app {

// A choice or filter chip: a rounded outline with an optional icon and its label. A chosen
// chip is filled with the theme's primary container and leads with a check mark (in place
// of its icon), so the chosen ones stand out at a glance. It paints its label itself, as
// given: an "&" in it is shown, never taken as a shortcut mark. label() is the text as given.
class APP_EXPORT ChipButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 32;
    static constexpr int kLeadSize = 18;

    // `iconName` names an icon of the icon font; empty for a chip without one.
    ChipButton(const QString& iconName, const QString& label, QWidget* parent = nullptr);

    const QString& label() const { return label_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The lead shows the icon, or the check mark while chosen; a chip without icon has none
    // while not chosen.
    bool hasLead() const { return !iconName_.isEmpty() || isChecked(); }

    QString iconName_;
    QString label_;
    bool hovered_ = false;
};

} // namespace app
