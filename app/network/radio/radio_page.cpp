/*
 * Shows the search for radio stations and its results. The page writes what is typed into
 * NetworkState and starts searches there; refresh brings the state back into the fields, the model
 * and the list area. The model holds copies of the stations and the favourite ids, and the
 * delegate paints rows straight from it. Buttons in a row are painted, not widgets, so the
 * delegate and the view's mouse handling take their places from the same geometry functions.
 */
#include "network/radio/radio_page.h"

#include "context/page_context.h"
#include "core/task.h"
#include "network/network_state.h"
#include "ui/card.h"
#include "ui/chip_button.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

namespace {

constexpr int kLogoInset = 6;
constexpr int kHeartSize = 36;
constexpr int kListenWidth = 96;
constexpr int kListenHeight = 34;
const QColor kFavoritePink(0xFFE91E63);

} // namespace

// Joins the filled parts with a dot: tags "rock", country "Germany", bitrate 128 and codec "MP3"
// give "rock · Germany · 128 kbit/s · MP3". A station with none of them gives an empty text.
QString radioStationDetails(const RadioBrowserStation& station)
{
    QStringList parts;
    if (!station.tags.isEmpty())
        parts.append(station.tags);
    if (!station.country.isEmpty())
        parts.append(station.country);
    // A bitrate of 0 counts as not known and is left out.
    if (station.bitrate >= 1)
        parts.append(QString::number(station.bitrate) + u" kbit/s"_s);
    if (!station.codec.isEmpty())
        parts.append(station.codec);
    return parts.join(u" · "_s);
}

// --- model ---

void RadioStationModel::setStations(const QList<RadioBrowserStation>& stations,
                                    const QList<RadioBrowserStation>& favorites)
{
    // Lists shared with the state compare at once; only a changed list costs a reset.
    if (favorites != favorites_) {
        // The id set is rebuilt together with the list it comes from; each painted row asks it,
        // which costs a hash lookup instead of a walk through the favourites.
        favorites_ = favorites;
        favoriteIds_.clear();
        favoriteIds_.reserve(favorites.size());
        for (const RadioBrowserStation& favorite : favorites)
            favoriteIds_.insert(favorite.stationuuid);
        // Needed only when the rows stay, as the reset below repaints them anyway. The check for
        // an empty list keeps the last index from becoming -1.
        if (stations == stations_ && !stations_.isEmpty())
            emit dataChanged(index(0), index(int(stations_.size()) - 1), {FavoriteRole});
    }
    // This comes after the favourites, so a view that reads the model on the reset already finds
    // the matching hearts.
    if (stations != stations_) {
        beginResetModel();
        stations_ = stations;
        endResetModel();
    }
}

int RadioStationModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a station, and stations have no children.
    return parent.isValid() ? 0 : int(stations_.size());
}

QVariant RadioStationModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= stations_.size())
        return {};
    const RadioBrowserStation& station = stations_[index.row()];
    switch (role) {
    case Qt::DisplayRole: return station.name;
    case DetailsRole: return radioStationDetails(station);
    case FavoriteRole: return favoriteIds_.contains(station.stationuuid);
    case FaviconRole: return station.favicon;
    default: return {};
    }
}

// --- row ---

QRectF RadioRowGeometry::logoRect(const QRect& row)
{
    const qreal side = RadioLogo::kSize;
    // In a row 66 high the 46 logo starts 10 below the top, with 6 free to its left.
    return QRectF(row.left() + kLogoInset, row.top() + (row.height() - side) / 2.0, side, side);
}

QRect RadioRowGeometry::buttonRect(const QRect& row, RadioRowButton button)
{
    // QRect::right() is the last pixel inside, hence the + 1. For a row from 0 with width 600,
    // right() is 599, so the button starts at 599 - 6 - 96 + 1 = 498 and ends at 593, leaving 6
    // pixels free. The heart then starts at 498 - 8 - 36 = 454.
    const QRect listen(row.right() - kLogoInset - kListenWidth + 1, row.top() + (row.height() - kListenHeight) / 2,
                       kListenWidth, kListenHeight);
    switch (button) {
    case RadioRowButton::listen: return listen;
    case RadioRowButton::favorite:
        return QRect(listen.left() - 8 - kHeartSize, row.top() + (row.height() - kHeartSize) / 2, kHeartSize,
                     kHeartSize);
    case RadioRowButton::none: break;
    }
    // The empty rectangle contains no point, so a hit test against it fails.
    return {};
}

// The model is kept by reference and asked by row number, so it must outlive the painting and be
// the one the view shows.
RadioStationDelegate::RadioStationDelegate(const RadioStationModel& model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model)
{
}

QSize RadioStationDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The width is a token value: the list stretches its rows to the viewport. The height must be
    // the same for all rows, because the view relies on uniform sizes.
    return {1, RadioRowGeometry::kHeight};
}

void RadioStationDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const ThemeColors& colors = themeColors();
    const QRect row = option.rect;
    const RadioBrowserStation& station = model_.stationAt(index.row());
    painter->save();
    if (option.state & QStyle::State_MouseOver)
        painter->fillRect(row, withAlpha(colors.onSurface, 0.04));

    // The returned state is not needed here: a row whose image is still loading is painted again
    // when the view hears that a cover has finished.
    paintRadioLogo(*painter, RadioRowGeometry::logoRect(row), station.favicon);

    const QRect heart = RadioRowGeometry::buttonRect(row, RadioRowButton::favorite);
    const QRect listen = RadioRowGeometry::buttonRect(row, RadioRowButton::listen);
    const int textLeft = int(RadioRowGeometry::logoRect(row).right()) + 12;
    // The texts take what lies between logo and heart. With a row from 0 and width 600 they run
    // from 6 + 46 + 12 = 64 for 454 - 8 - 64 = 382 pixels; in a very narrow row the width stops at
    // 0 instead of turning negative.
    const QRect texts(textLeft, row.top() + 12, std::max(0, heart.left() - 8 - textLeft), row.height() - 24);

    const QFont nameFont = themeFont(TextRole::TitleSmall);
    const QFont detailFont = themeFont(TextRole::BodySmall);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics detailMetrics(detailFont);
    const int lineGap = 3;
    // Both lines are centred as one block, so the gap between them stays 3 whatever the font
    // heights are.
    const int block = nameMetrics.height() + lineGap + detailMetrics.height();
    const int top = row.top() + (row.height() - block) / 2;
    painter->setFont(nameFont);
    painter->setPen(colors.onSurface);
    painter->drawText(QRect(texts.left(), top, texts.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(station.name, Qt::ElideRight, texts.width()));
    painter->setFont(detailFont);
    painter->setPen(colors.onSurfaceVariant);
    painter->drawText(QRect(texts.left(), top + nameMetrics.height() + lineGap, texts.width(), detailMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      detailMetrics.elidedText(radioStationDetails(station), Qt::ElideRight, texts.width()));

    const bool favorite = model_.isFavorite(index.row());
    painter->setFont(iconFont(22));
    painter->setPen(favorite ? kFavoritePink : colors.onSurfaceVariant);
    painter->drawText(heart, Qt::AlignCenter, favorite ? u"favorite"_s : u"favorite_border"_s);

    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(colors.secondaryContainer);
    painter->drawRoundedRect(QRectF(listen), kListenHeight / 2.0, kListenHeight / 2.0);
    const QFont labelFont = themeFont(TextRole::BodyMedium);
    const int labelWidth = QFontMetrics(labelFont).horizontalAdvance(u"Hören"_s);
    const int glyph = 18;
    // Glyph, gap and label are centred together: a label 40 wide leaves 96 - 18 - 6 - 40 = 32, so
    // the glyph starts 16 inside the button.
    const int contentLeft = listen.left() + (listen.width() - glyph - 6 - labelWidth) / 2;
    painter->setPen(colors.onSecondaryContainer);
    painter->setFont(iconFont(glyph));
    painter->drawText(QRect(contentLeft, listen.top(), glyph, listen.height()), Qt::AlignCenter, u"play_arrow"_s);
    painter->setFont(labelFont);
    // The 2 extra pixels give the label some room beyond its measured advance, so its last letter
    // isn't cut off.
    painter->drawText(QRect(contentLeft + glyph + 6, listen.top(), labelWidth + 2, listen.height()),
                      Qt::AlignLeft | Qt::AlignVCenter, u"Hören"_s);

    if (index.row() + 1 < model_.rowCount()) {
        // Antialiasing was switched on for the round button; a straight hairline would be blurred
        // by it.
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(colors.outlineVariant);
        painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());
    }
    painter->restore();
}

// --- view ---

RadioStationView::RadioStationView(PageContext& page, RadioStationModel& model, QWidget* parent)
    : QListView(parent), page_(page), model_(model)
{
    setObjectName(u"radioStationList"_s);
    setModel(&model);
    setItemDelegate(new RadioStationDelegate(model, this));
    // Lets the view measure one row and use that size for the rest, which holds because sizeHint
    // ignores the index.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive only while a mouse button is held, and the hand cursor over
    // the painted buttons would not appear.
    setMouseTracking(true);
    setAutoScroll(false);
    QPalette palette = this->palette();
    // Transparent base and no filled viewport let the card behind the list show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
    // The signal doesn't lead to a row without a search, so the whole viewport repaints. update
    // has several overloads, hence the choice of the one without arguments.
    connect(&CoverLoader::instance(), &CoverLoader::coverFinished, viewport(), qOverload<>(&QWidget::update));
}

// Position is in viewport coordinates, as is the cell from visualRect. A row of -1, which indexAt
// gives outside the rows, means no button.
RadioRowButton RadioStationView::buttonAt(const QPoint& position, int row) const
{
    if (row < 0)
        return RadioRowButton::none;
    const QRect cell = visualRect(model_.index(row));
    for (RadioRowButton button : {RadioRowButton::favorite, RadioRowButton::listen}) {
        if (RadioRowGeometry::buttonRect(cell, button).contains(position))
            return button;
    }
    return RadioRowButton::none;
}

// Remembers what was pressed; the action waits for the release. The base class isn't called, so a
// press neither selects nor drags. Another mouse button stores row -1 and with it no button.
void RadioStationView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    pressedRow_ = event->button() == Qt::LeftButton ? indexAt(position).row() : -1;
    pressedButton_ = buttonAt(position, pressedRow_);
}

void RadioStationView::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    const bool onButton = buttonAt(position, indexAt(position).row()) != RadioRowButton::none;
    viewport()->setCursor(onButton ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

void RadioStationView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    // Both values are cleared before the checks, so an abandoned press can't pair with a later
    // release. A press on the heart of row 3 that is let go on row 4, or on "Hören" of row 3, does
    // nothing.
    const int pressedRow = std::exchange(pressedRow_, -1);
    const RadioRowButton pressed = std::exchange(pressedButton_, RadioRowButton::none);
    if (event->button() != Qt::LeftButton || row < 0 || row != pressedRow || pressed == RadioRowButton::none
        || buttonAt(position, row) != pressed)
        return;
    // A copy, as stationAt returns a reference into the model's list, and that list may be
    // replaced when the state changes.
    const RadioBrowserStation station = model_.stationAt(row);
    if (pressed == RadioRowButton::favorite)
        detach(page_.network().toggleRadioFavorite(station));
    else
        page_.network().playRadioStation(station);
}

void RadioStationView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    const QPoint position = event->position().toPoint();
    const int row = indexAt(position).row();
    // A double click on a button is two presses of it; elsewhere on the row it plays.
    if (event->button() != Qt::LeftButton || row < 0 || buttonAt(position, row) != RadioRowButton::none) {
        // Qt sends press, release, double click, release. Treating the double click as a press
        // lets the second release count too, so two quick clicks on the heart toggle it twice.
        mousePressEvent(event);
        return;
    }
    // The release that follows finds no remembered button, since the first release cleared it, so
    // the station isn't started a second time from there.
    page_.network().playRadioStation(model_.stationAt(row));
}

bool RadioStationView::viewportEvent(QEvent* event)
{
    // The buttons are no widgets and can't carry tooltips of their own, so the text is chosen from
    // the position. Outside them an open tooltip is hidden, and returning true keeps the base
    // class from handling the event.
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int row = indexAt(help->pos()).row();
        QString text;
        switch (buttonAt(help->pos(), row)) {
        case RadioRowButton::favorite:
            text = model_.isFavorite(row) ? u"Aus Favoriten entfernen"_s : u"Zu Favoriten hinzufügen"_s;
            break;
        case RadioRowButton::listen: text = u"Hören"_s; break;
        case RadioRowButton::none: break;
        }
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

// --- page ---

namespace {

// An empty icon name gives a field without a leading icon. The placeholder is also the tooltip,
// since it disappears once something is typed.
QLineEdit* searchField(const QString& placeholder, const QString& iconName, const QString& objectName, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(placeholder);
    edit->setToolTip(placeholder);
    edit->setClearButtonEnabled(true);
    if (!iconName.isEmpty())
        edit->addAction(icon(iconName, 18, themeColors().onSurfaceVariant), QLineEdit::LeadingPosition);
    return edit;
}

// setText moves the cursor to the end, even for the same text. As refresh runs while the user
// types, equal texts must be left alone.
void setTextQuietly(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

} // namespace

RadioPage::RadioPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(u"radioPage"_s);
    NetworkState& network = page_.network();
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(10);
    name_ = searchField(u"Sendername"_s, u"search"_s, u"radioName"_s, body);
    tag_ = searchField(u"Genre, z. B. Rock"_s, u"category"_s, u"radioTag"_s, body);
    country_ = searchField(u"Land"_s, QString(), u"radioCountry"_s, body);
    // Undoes what searchField switched on: the field takes two letters and is just 90 wide.
    country_->setClearButtonEnabled(false);
    country_->setMaxLength(2);
    country_->setFixedWidth(90);
    country_->setInputMethodHints(Qt::ImhUppercaseOnly | Qt::ImhNoPredictiveText);
    fields->addWidget(name_, 2);
    fields->addWidget(tag_, 2);
    fields->addWidget(country_, 0);
    layout->addLayout(fields);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    search_ = busyButton(u"language"_s, u"radioSearchButton"_s, body);
    search_.show(false, u"Sender suchen"_s);
    custom_ = new QPushButton(icon(u"link"_s, 18, themeColors().primary), u"Eigener Stream"_s, body);
    custom_->setObjectName(u"radioCustomButton"_s);
    favorites_ = new ChipButton(u"favorite"_s, u"Favoriten"_s, body);
    favorites_->setObjectName(u"radioFavoritesChip"_s);
    favorites_->setCheckable(true);
    stop_ = new QPushButton(icon(u"close"_s, 18, themeColors().primary), u"Suche abbrechen"_s, body);
    stop_->setObjectName(u"radioStopButton"_s);
    stop_->setVisible(false);
    buttons->addWidget(search_.button);
    buttons->addWidget(stop_);
    buttons->addWidget(custom_);
    buttons->addWidget(favorites_);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* tip = textLabel(u"Tipp: DE = Deutschland, AT = Österreich, CH = Schweiz. Suche ohne Namen zeigt die "
                          u"beliebtesten Sender des gewählten Landes."_s,
                          TextRole::BodySmall, themeColors().onSurfaceVariant, body);
    tip->setWordWrap(true);
    layout->addWidget(tip);

    message_ = textLabel(QString(), TextRole::BodyMedium, themeColors().error, body);
    message_->setObjectName(u"radioMessage"_s);
    message_->setWordWrap(true);
    message_->hide();
    layout->addWidget(message_);

    listArea_ = new QStackedWidget(body);
    // The fixed height keeps the page from jumping when spinner, rows and empty text take turns.
    listArea_->setFixedHeight(kListHeight);
    auto* spinnerBox = new QWidget(listArea_);
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    listSpinner_ = new Spinner(spinnerBox);
    // The stack stretches its pages, so the spinner sits centred in a box. The box, not the
    // spinner, is the page of the stack, which is why refresh and shownListPart go through
    // parentWidget().
    spinnerLayout->addWidget(listSpinner_, 0, Qt::AlignCenter);
    empty_ = textLabel(QString(), TextRole::BodyLarge, themeColors().onSurfaceVariant, listArea_);
    empty_->setObjectName(u"radioEmpty"_s);
    empty_->setWordWrap(true);
    empty_->setAlignment(Qt::AlignCenter);
    model_ = new RadioStationModel(this);
    view_ = new RadioStationView(page_, *model_, listArea_);
    listArea_->addWidget(spinnerBox);
    listArea_->addWidget(view_);
    listArea_->addWidget(empty_);
    layout->addWidget(listArea_);

    // A blank subtitle makes the card create its label; refresh fills it.
    auto* card = new Card(u"radio"_s, u"Internet Radio"_s, u" "_s, body);
    // Found by object name; it stays null if the card has no such label, and refresh checks for
    // that.
    subtitle_ = card->findChild<QLabel*>(u"cardSubtitle"_s);
    column->addWidget(card);
    column->addStretch(1);

    // Filled before the signals are connected, so the first texts are not written back to the
    // state.
    setTextQuietly(name_, network.radioNameController);
    setTextQuietly(tag_, network.radioTagController);
    setTextQuietly(country_, network.radioCountryController);
    NetworkState* state = &network;
    connect(name_, &QLineEdit::textChanged, this, [state](const QString& text) { state->radioNameController = text; });
    connect(tag_, &QLineEdit::textChanged, this, [state](const QString& text) { state->radioTagController = text; });
    // textEdited comes from typing and not from setText, so the replacement below doesn't call
    // this handler again.
    connect(country_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            // setText puts the cursor at the end. Typing "d" before "E" leaves it at 1; without
            // the restore it would jump to 2, behind the E.
            const int cursor = country_->cursorPosition();
            country_->setText(upper);
            country_->setCursorPosition(cursor);
        }
    });
    connect(country_, &QLineEdit::textChanged, this, [state](const QString& text) { state->radioCountryController = text; });
    for (QLineEdit* edit : {name_, tag_, country_})
        connect(edit, &QLineEdit::returnPressed, this, [state] { detach(state->loadRadioStations()); });
    connect(search_.button, &QPushButton::clicked, this, [state] { detach(state->loadRadioStations()); });
    connect(stop_, &QPushButton::clicked, this, [state] { state->stopRadioSearch(); });
    connect(custom_, &QPushButton::clicked, this, [state] { detach(state->addCustomRadioStation()); });
    PageContext* pageState = &page_;
    connect(favorites_, &ChipButton::toggled, this, [pageState, state](bool checked) {
        // Skips the state change when the state already agrees with the chip.
        if (state->radioShowFavorites != checked)
            pageState->setState([state, checked] { state->radioShowFavorites = checked; });
    });
    refresh();
}

// Brings the widgets in line with the state and may run at any time, also during typing or a
// search: the texts and the current list part are compared first, and the model compares its lists
// itself.
void RadioPage::refresh()
{
    const NetworkState& network = page_.network();
    setTextQuietly(name_, network.radioNameController);
    setTextQuietly(tag_, network.radioTagController);
    setTextQuietly(country_, network.radioCountryController);
    if (subtitle_) {
        setTextIfChanged(subtitle_, network.radioShowFavorites
                                        ? QString::number(network.radioFavorites.size()) + u" gespeicherte Lieblingssender."_s
                                        : u"Standardmäßig werden deutsche Sender gezeigt. Ändere das Land, um weltweit zu suchen."_s);
    }
    search_.show(network.radioLoading, u"Sender suchen"_s);
    stop_->setVisible(network.radioLoading);
    if (favorites_->isChecked() != network.radioShowFavorites) {
        // Without the blocker, setChecked would emit toggled, and a value that came from the state
        // would run through the chip's handler again.
        const QSignalBlocker quiet(favorites_);
        favorites_->setChecked(network.radioShowFavorites);
        favorites_->update();
    }
    setTextIfChanged(message_, network.radioMessage);
    message_->setVisible(!network.radioMessage.isEmpty());

    const QList<RadioBrowserStation>& shown = network.shownRadioStations();
    model_->setStations(shown, network.radioFavorites);
    // The favourites view comes first, so its hint shows even when the directory can't be reached.
    // The text is set whether or not the label is on show.
    setTextIfChanged(empty_, network.radioShowFavorites
                                 ? u"Noch keine Lieblingssender. Tippe beim gewünschten Sender auf das Herz."_s
                               : network.radioDirectoryUnreachable
                                 ? u"Das Senderverzeichnis ist nicht erreichbar. Prüfe die Internetverbindung und "
                                   u"starte die Suche erneut."_s
                                 : u"Keine Sender gefunden. Passe Name, Genre oder Land an und starte die Suche."_s);
    // Rows win over the spinner: a new search leaves the old rows in place while the search button
    // shows the work. The spinner appears just when there is nothing to list.
    QWidget* part = !shown.isEmpty() ? static_cast<QWidget*>(view_)
        : network.radioLoading        ? listSpinner_->parentWidget()
                                      : static_cast<QWidget*>(empty_);
    if (listArea_->currentWidget() != part)
        listArea_->setCurrentWidget(part);
}

// Turns the spinner's box back into the spinner, so callers can compare the result with
// listSpinner(), list() or emptyLabel().
QWidget* RadioPage::shownListPart() const
{
    QWidget* current = listArea_->currentWidget();
    return current == listSpinner_->parentWidget() ? listSpinner_ : current;
}

} // namespace app

#include "moc_radio_page.cpp"
