#pragma once

#include "app_export.h"

#include <QCheckBox>

namespace app {

// An on/off switch: a rounded track with a round thumb, in the theme's colours (the
// primary colour when on), and its title beside it. It is a check box underneath, so the
// keyboard (space), focus and screen readers treat it as one; the title is its accessible
// name, and a switch without title takes one from setAccessibleName. The title is shown as
// given ("&" included).
class APP_EXPORT SwitchButton : public QCheckBox {
    Q_OBJECT
public:
    static constexpr int kTrackWidth = 40;
    static constexpr int kTrackHeight = 22;
    // Where the title starts, and so where texts under the switch line up.
    static constexpr int kTextOffset = kTrackWidth + 4 + 10;

    explicit SwitchButton(const QString& title = {}, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    // The track's place in the widget.
    QRect trackRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    QString title_;
};

} // namespace app
