#pragma once

// The radio room of network: the station directory service, the radio page, its cards and
// logos, and the dialog for a station of one's own.

#include "app_export.h"

#include "document/radio_browser_station.h"
#include "network/radio/radio_logo.h"
#include "ui/busy_button.h"
#include "ui/page_frame.h"

#include <QAbstractListModel>
#include <QListView>
#include <QSet>
#include <QStyledItemDelegate>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace app {

class ChipButton;
class PageContext;
class Spinner;

// The second line of a station's row: tags, country, bitrate and codec, the empty ones left out.
APP_EXPORT QString radioStationDetails(const RadioBrowserStation& station);

// The stations of the radio list and which of them are favourites.
class APP_EXPORT RadioStationModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { FavoriteRole = Qt::UserRole + 1, DetailsRole, FaviconRole };

    using QAbstractListModel::QAbstractListModel;

    // Resets only when the list is another one; a changed favourite set repaints the hearts.
    void setStations(const QList<RadioBrowserStation>& stations, const QList<RadioBrowserStation>& favorites);
    const QList<RadioBrowserStation>& stations() const { return stations_; }
    const RadioBrowserStation& stationAt(int row) const { return stations_[row]; }
    bool isFavorite(int row) const { return favoriteIds_.contains(stations_[row].stationuuid); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<RadioBrowserStation> stations_;
    QList<RadioBrowserStation> favorites_;
    QSet<QString> favoriteIds_;
};

// The painted parts of a row that take a click.
enum class RadioRowButton { none, favorite, listen };

struct APP_EXPORT RadioRowGeometry {
    static constexpr int kHeight = 66;
    static QRectF logoRect(const QRect& row);
    static QRect buttonRect(const QRect& row, RadioRowButton button);
};

// Paints a row: logo, name, details, heart and "Hören", a thin line under every row but the last.
class APP_EXPORT RadioStationDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RadioStationDelegate(const RadioStationModel& model, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const RadioStationModel& model_;
};

// The list: the heart toggles the favourite, "Hören" and a double click play the station.
class APP_EXPORT RadioStationView : public QListView {
    Q_OBJECT
public:
    RadioStationView(PageContext& page, RadioStationModel& model, QWidget* parent = nullptr);
    RadioRowButton buttonAt(const QPoint& position, int row) const;
    RadioStationModel& stationModel() const { return model_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    PageContext& page_;
    RadioStationModel& model_;
    int pressedRow_ = -1;
    RadioRowButton pressedButton_ = RadioRowButton::none;
};

// Page 15 "Radio": the search fields and buttons, the favourites chip and the list.
class APP_EXPORT RadioPage : public PageFrame {
    Q_OBJECT
public:
    static constexpr int kListHeight = 520;

    explicit RadioPage(PageContext& page, QWidget* parent = nullptr);
    void refresh() override;

    QLineEdit* nameField() const { return name_; }
    QLineEdit* tagField() const { return tag_; }
    QLineEdit* countryField() const { return country_; }
    QPushButton* searchButton() const { return search_.button; }
    Spinner* searchSpinner() const { return search_.spinner; }
    QPushButton* customButton() const { return custom_; }
    QPushButton* stopButton() const { return stop_; }
    ChipButton* favoritesChip() const { return favorites_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* emptyLabel() const { return empty_; }
    Spinner* listSpinner() const { return listSpinner_; }
    RadioStationView* list() const { return view_; }
    // What the list area shows now: the spinner, the rows or the empty text.
    QWidget* shownListPart() const;

private:
    PageContext& page_;
    QLabel* subtitle_ = nullptr;
    QLineEdit* name_;
    QLineEdit* tag_;
    QLineEdit* country_;
    BusyButton search_;
    QPushButton* stop_;
    QPushButton* custom_;
    ChipButton* favorites_;
    QLabel* message_;
    QStackedWidget* listArea_;
    Spinner* listSpinner_;
    QLabel* empty_;
    RadioStationModel* model_;
    RadioStationView* view_;
};

} // namespace app
