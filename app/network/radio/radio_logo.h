#pragma once

#include "app_export.h"

#include "library/cover_loader.h"

#include <QString>
#include <QWidget>

class QPainter;
class QRectF;

namespace app {

// A station's logo in a square with curved corners: the image when its address is http(s)
// and it loaded, else the dark placeholder with the radio icon (nothing while it loads).
APP_EXPORT CoverState paintRadioLogo(QPainter& painter, const QRectF& square, const QString& favicon);

// The 46 × 46 logo as a widget, for the home page's cards.
class APP_EXPORT RadioLogo : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 46;
    explicit RadioLogo(QString favicon, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString favicon_;
};

} // namespace app
