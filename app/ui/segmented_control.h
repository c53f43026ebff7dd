#pragma once

#include "app_export.h"

#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QButtonGroup;

namespace app {

// A row of exclusive segments, exactly one selected: each is a checkable button of one
// button group, so a click on the selected one keeps it selected.
class APP_EXPORT SegmentedControl : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 36;

    explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    int selectedIndex() const;
    // Selects without announcing it, for a refresh from the state.
    void setSelectedIndex(int index);
    QAbstractButton* segment(int index) const;
    int count() const;

signals:
    // A click chose the segment (also the one already selected).
    void segmentChosen(int index);

private:
    QButtonGroup* group_;
};

} // namespace app
