#pragma once

#include "app_export.h"

#include "document/radio_browser_station.h"

#include <QFrame>

class QLabel;

namespace app {

// The home page's card of one favourite station, 225 wide: logo, name, tags and a play icon.
class APP_EXPORT RadioCard : public QFrame {
    Q_OBJECT
public:
    explicit RadioCard(const RadioBrowserStation& station, QWidget* parent = nullptr);
    const RadioBrowserStation& station() const { return station_; }
    QString nameText() const;
    QString tagsText() const;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RadioBrowserStation station_;
    QLabel* name_;
    QLabel* tags_;
};

} // namespace app
