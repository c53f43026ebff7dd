#pragma once

#include "app_export.h"

#include "document/radio_browser_station.h"

#include <QDialog>
#include <QPointer>

#include <optional>

class QLineEdit;
class QPushButton;

namespace app {

class PageContext;

// "Eigenen Radiosender hinzufügen": name, stream address, genre and logo of an own stream.
// "Speichern" closes only with a name and an http(s) address; the station is then ready.
class APP_EXPORT CustomRadioStationDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomRadioStationDialog(PageContext& page, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* addressField() const { return address_; }
    QLineEdit* genreField() const { return genre_; }
    QLineEdit* logoField() const { return logo_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* saveButton() const { return save_; }
    // Set once "Speichern" accepted.
    const std::optional<RadioBrowserStation>& station() const { return station_; }

private:
    void save();

    QPointer<PageContext> page_;
    QLineEdit* name_;
    QLineEdit* address_;
    QLineEdit* genre_;
    QLineEdit* logo_;
    QPushButton* cancel_;
    QPushButton* save_;
    std::optional<RadioBrowserStation> station_;
};

} // namespace app
