/*
 * Builds the page on which the moderator sets up, starts and stops the listening room. The
 * constructor creates the widgets once; from then on refresh copies the state of NetworkState and
 * ListeningRoom into them. In the other direction, edits go straight into the network state and
 * clicks call the room's methods. The page keeps no copy of the room's state apart from the colour
 * last used for the status box, so a change becomes visible only with the next refresh. While the
 * room runs, its queue, port and link are locked.
 */
#include "network/room/live_radio_screen.h"

#include "context/page_context.h"
#include "core/task.h"
#include "network/network_state.h"
#include "network/room/listening_room.h"
#include "ui/card.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Ranks the buttons by weight: filled for starting the room, tonal for taking over the queue,
// outlined for stopping and for copying the link.
enum class ButtonLook { filled, tonal, outlined };

// The theme's colours are written into the style sheet and the icon when the button is made, so a
// later change of theme does not reach an existing button by itself.
QPushButton* roomButton(ButtonLook look, const QString& iconName, const QString& text, const QString& objectName,
                        QWidget* parent)
{
    const ThemeColors& colors = themeColors();
    // The outlined look keeps this value; the other two replace it with the colour that belongs on
    // their background.
    QColor foreground = colors.primary;
    QString style;
    switch (look) {
    case ButtonLook::filled:
        foreground = colors.onPrimary;
        // The disabled colours are partly transparent and need HexArgb, because name() without a
        // format gives #RRGGBB and loses the alpha value.
        style = u"QPushButton { background: %1; color: %2; border: none; border-radius: 18px; padding: 8px 18px; }"
                u"QPushButton:disabled { background: %3; color: %4; }"_s.arg(
                    colors.primary.name(), colors.onPrimary.name(), withAlpha(colors.onSurface, 0.12).name(QColor::HexArgb),
                    withAlpha(colors.onSurface, 0.38).name(QColor::HexArgb));
        break;
    case ButtonLook::tonal:
        foreground = colors.onSecondaryContainer;
        style = u"QPushButton { background: %1; color: %2; border: none; border-radius: 18px; padding: 8px 18px; }"
                u"QPushButton:disabled { background: %3; color: %4; }"_s.arg(
                    colors.secondaryContainer.name(), colors.onSecondaryContainer.name(),
                    withAlpha(colors.onSurface, 0.12).name(QColor::HexArgb),
                    withAlpha(colors.onSurface, 0.38).name(QColor::HexArgb));
        break;
    case ButtonLook::outlined:
        // One pixel less padding than the other looks makes up for the border: 7 + 1 and 17 + 1
        // give the same 8 and 18 pixels, so all buttons in a row are equally large.
        style = u"QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 18px; "
                u"padding: 7px 17px; } QPushButton:disabled { color: %3; border-color: %4; }"_s.arg(
                    colors.primary.name(), colors.outline.name(), withAlpha(colors.onSurface, 0.38).name(QColor::HexArgb),
                    withAlpha(colors.onSurface, 0.12).name(QColor::HexArgb));
        break;
    }
    auto* button = new QPushButton(icon(iconName, 18, foreground), text, parent);
    button->setObjectName(objectName);
    button->setStyleSheet(style);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// Adds a caption and the field below it to the given layout. The caller connects the field, as
// each one writes to a different place.
QLineEdit* roomField(const QString& label, const QString& objectName, QVBoxLayout* into, QWidget* parent)
{
    into->addWidget(textLabel(label, TextRole::BodySmall, themeColors().onSurfaceVariant, parent, false));
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(label);
    into->addWidget(edit);
    return edit;
}

// Typing writes to the state and refresh writes the state back. Setting an unchanged text would
// throw the cursor to the end and clear the undo history, so it is skipped.
void setTextQuietly(QLineEdit* edit, const QString& text)
{
    if (edit->text() != text)
        edit->setText(text);
}

QString roomHelpText()
{
    return u"Für einen gemeinsamen Start: Freunde öffnen den Link und tippen dort einmal auf „bereit machen“. Der "
           u"gesamte nächste Titel wird vorab als MP3 geladen. Erst wenn alle zu diesem Zeitpunkt geöffneten "
           u"Hörraum-Seiten bereit sind, wird ein gemeinsamer PC-Zeitpunkt gesetzt und die Wiedergabe startet lokal "
           u"auf allen Geräten. Neue Zuhörer steigen danach naturgemäß live ein. Für Zugriff von außerhalb: "_s
        + defaultLiveRadioLinkHost()
        + u" muss auf deine öffentliche IP zeigen, der gewählte Port muss im Router auf diesen PC weitergeleitet "
          u"werden und die Windows-Firewall muss die App zulassen. Bei CGNAT funktioniert eine klassische "
          u"Portfreigabe nicht."_s;
}

} // namespace

// The frame gets a fresh widget as its content, and the layouts below are built into it. The
// labels with changing text start empty and are filled by the refresh at the end, which needs
// every widget to exist.
LiveRadioScreen::LiveRadioScreen(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(u"liveRadioPage"_s);
    NetworkState& network = page_.network();
    ListeningRoom* room = &network.listeningRoom();
    auto* outer = new QVBoxLayout(content());
    outer->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);

    auto* topButtons = new QHBoxLayout;
    topButtons->setSpacing(10);
    takeOver_ = roomButton(ButtonLook::tonal, u"queue_music"_s, u"Aktuelle Warteschlange übernehmen"_s,
                           u"liveRadioTakeOver"_s, body);
    stop_ = roomButton(ButtonLook::outlined, u"stop"_s, u"Hörraum beenden"_s, u"liveRadioStop"_s, body);
    topButtons->addWidget(takeOver_);
    topButtons->addWidget(stop_);
    topButtons->addStretch(1);
    layout->addLayout(topButtons);

    queueLine_ = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, body);
    queueLine_->setObjectName(u"liveRadioQueueLine"_s);
    layout->addWidget(queueLine_);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    auto* portColumn = new QVBoxLayout;
    portColumn->setSpacing(4);
    port_ = roomField(u"Lokaler Port"_s, u"liveRadioPort"_s, portColumn, body);
    port_->setFixedWidth(130);
    port_->setInputMethodHints(Qt::ImhDigitsOnly);
    // Five characters are enough for the highest port, 65535. The digits hint above only steers
    // on-screen keyboards and does not filter what a hardware keyboard types.
    port_->setMaxLength(5);
    auto* linkColumn = new QVBoxLayout;
    linkColumn->setSpacing(4);
    link_ = roomField(u"Öffentlicher Link"_s, u"liveRadioLink"_s, linkColumn, body);
    link_->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText);
    linkExample_ = textLabel(u"z. B. "_s + QString::fromUtf16(kDefaultLiveRadioLink), TextRole::BodySmall,
                             themeColors().onSurfaceVariant, body, false);
    linkExample_->setObjectName(u"liveRadioLinkExample"_s);
    linkColumn->addWidget(linkExample_);
    // The port column keeps its fixed width, and the link column takes all the space left over.
    fields->addLayout(portColumn, 0);
    fields->addLayout(linkColumn, 1);
    layout->addLayout(fields);

    statusBox_ = new QFrame(body);
    // The style sheet in refresh selects the box by this name, so both must be changed together.
    // QLabel is itself a QFrame; a selector without the name would draw border and background
    // around the two lines inside as well.
    statusBox_->setObjectName(u"liveRadioStatusBox"_s);
    auto* statusLayout = new QVBoxLayout(statusBox_);
    statusLayout->setContentsMargins(12, 10, 12, 10);
    statusLayout->setSpacing(4);
    statusLine_ = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, statusBox_);
    statusLine_->setObjectName(u"liveRadioStatus"_s);
    listenerLine_ = textLabel(QString(), TextRole::BodySmall, themeColors().onSurfaceVariant, statusBox_);
    listenerLine_->setObjectName(u"liveRadioListeners"_s);
    statusLayout->addWidget(statusLine_);
    statusLayout->addWidget(listenerLine_);
    layout->addWidget(statusBox_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    start_ = roomButton(ButtonLook::filled, u"podcasts"_s, u"Hörraum starten"_s, u"liveRadioStart"_s, body);
    copy_ = roomButton(ButtonLook::outlined, u"content_copy"_s, u"Link kopieren"_s, u"liveRadioCopyLink"_s, body);
    actions->addWidget(start_);
    actions->addWidget(copy_);
    actions->addStretch(1);
    layout->addLayout(actions);

    help_ = textLabel(roomHelpText(), TextRole::BodySmall, themeColors().onSurfaceVariant, body);
    help_->setObjectName(u"liveRadioHelp"_s);
    layout->addWidget(help_);

    outer->addWidget(new Card(u"podcasts"_s, u"Live-Radio vom eigenen PC"_s,
                              u"Der normale Player ist der Moderator: Seine Wiedergabe, Pausen und Titelwechsel werden "
                              u"als MP3-Livestream an Freunde übertragen."_s,
                              body));
    // Takes up the spare height, so the card stays at the top at its natural size.
    outer->addStretch(1);

    // The handlers hold plain pointers to the network state and the room, so both must outlive the
    // page. With the page as context, the connections end when it is destroyed.
    NetworkState* state = &network;
    connect(port_, &QLineEdit::textChanged, this, [state](const QString& text) { state->liveRadioPortController = text; });
    connect(link_, &QLineEdit::textChanged, this, [state](const QString& text) { state->liveRadioLinkController = text; });
    connect(takeOver_, &QPushButton::clicked, this, [room] { room->useCurrentQueueForLiveRadio(); });
    // Stopping and starting are coroutines. The click handler lets them run on and returns at
    // once, so their outcome shows only through the room's state.
    connect(stop_, &QPushButton::clicked, this, [room] { detach(room->stopLiveRadio()); });
    connect(start_, &QPushButton::clicked, this, [room] { detach(room->startLiveRadio()); });
    connect(copy_, &QPushButton::clicked, this, [room] { room->copyLiveRadioLink(); });
    // Comes after the connections, so filling the two fields writes the same text back into the
    // state it was read from.
    refresh();
}

void LiveRadioScreen::refresh()
{
    // May be called as often as wanted: unchanged texts are not set again, and the box is restyled
    // only when its look changes.
    const NetworkState& network = page_.network();
    const ListeningRoom& room = network.listeningRoom();
    const bool running = room.liveRadioRunning;
    setTextQuietly(port_, network.liveRadioPortController);
    setTextQuietly(link_, network.liveRadioLinkController);
    takeOver_->setEnabled(!running);
    stop_->setVisible(running);
    // The button stays visible while the room is shutting down but takes no second click.
    stop_->setEnabled(!room.liveRadioStopping);
    setTextIfChanged(queueLine_, room.liveRadioQueueLine());
    port_->setEnabled(!running);
    link_->setEnabled(!running);
    setTextIfChanged(statusLine_, room.liveRadioStatusText);
    // The line is hidden without a running room, so its old text may stay until the next start.
    listenerLine_->setVisible(running);
    if (running)
        setTextIfChanged(listenerLine_, room.liveRadioListenerLine());
    // Setting a style sheet makes Qt restyle the box and its children, so it is done only when the
    // room starts or stops. The empty sheet marks the first call, when highlighted_ may already
    // equal the state and the box would otherwise stay without colours.
    if (highlighted_ != running || statusBox_->styleSheet().isEmpty()) {
        highlighted_ = running;
        const ThemeColors& colors = themeColors();
        statusBox_->setStyleSheet(
            u"QFrame#liveRadioStatusBox { background: %1; border: 1px solid %2; border-radius: 12px; }"_s.arg(
                running ? colors.primaryContainer.name() : colors.surfaceContainerHigh.name(),
                running ? colors.primary.name() : colors.outlineVariant.name()));
    }
    // A room can be started only with at least one track in its send list.
    start_->setEnabled(!running && !room.liveRadioQueue.isEmpty());
    copy_->setEnabled(running);
}

} // namespace app

#include "moc_live_radio_screen.cpp"
