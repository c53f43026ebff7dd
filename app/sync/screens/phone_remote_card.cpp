/*
 * Shows a phone's playback state and sends it commands. The body builds its controls once; their
 * handlers start calls on the PhoneRemote object in the page's sync state without waiting for
 * them, and each PageContext::changed signal runs refresh(), which copies that object's state into
 * the widgets. No button updates the view itself, so a command's effect shows only once the state
 * has changed and the signal has followed. The queue rows are the one part that is rebuilt, and
 * only when their content differs.
 */
#include "sync/screens/phone_remote_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "sync/phone/phone_remote.h"
#include "sync/sync_state.h"
#include "ui/busy_button.h"
#include "ui/card.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/spinner.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// A QIcon can't be asked which name it was made from, so the name is kept as a property. refresh()
// reads it to tell whether the play/pause picture has to change.
QToolButton* iconButton(const QString& iconName, const QString& tip, const QString& objectName, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(tip);
    button->setAutoRaise(true);
    button->setIconSize(QSize(24, 24));
    button->setIcon(icon(iconName, 24, themeColors().onSurface));
    button->setProperty("iconName", iconName);
    return button;
}

// QLabel guesses the text format by default, so a song title that looks like HTML would be
// rendered and lose its tags. Plain text shows it as it is.
QLabel* plainLabel(TextRole role, const QColor& color, QWidget* parent)
{
    QLabel* label = textLabel(QString(), role, color, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A tap anywhere on the row plays the entry; the remove button sits at its end.
QPushButton* queueRow(PageContext& page, const PhoneQueueRow& row, QWidget* parent)
{
    const ThemeColors& colors = themeColors();
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setObjectName(QStringLiteral("phoneQueueRow%1").arg(row.index));
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(8, 4, 4, 4);
    line->setSpacing(10);
    QLabel* number = plainLabel(TextRole::BodyMedium, colors.onSurfaceVariant, button);
    // The index counts from 0 and the display from 1: index 4 is shown as 5, while the commands
    // below send 4.
    number->setText(QString::number(row.index + 1));
    number->setObjectName(QStringLiteral("phoneQueueNumber"));
    line->addWidget(number);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    QLabel* title = plainLabel(TextRole::BodyMedium, colors.onSurface, button);
    title->setObjectName(QStringLiteral("phoneQueueTitle"));
    title->setText(row.title);
    QLabel* artist = plainLabel(TextRole::BodySmall, colors.onSurfaceVariant, button);
    artist->setObjectName(QStringLiteral("phoneQueueArtist"));
    artist->setText(row.artist);
    texts->addWidget(title);
    texts->addWidget(artist);
    line->addLayout(texts, 1);
    QToolButton* remove = iconButton(QStringLiteral("close"), QStringLiteral("Entfernen"),
                                     QStringLiteral("phoneQueueRemove"), button);
    line->addWidget(remove);
    // QPushButton computes its size hint from its own text and icon, both empty here, and ignores
    // a layout set on it. Without this the row would be too low for its two lines of text.
    button->setMinimumHeight(line->sizeHint().height());

    // Copied, because row refers to a list entry that is gone by the time of a click.
    const int index = row.index;
    QObject::connect(button, &QPushButton::clicked, button, [&page, index] {
        detach(page.sync().phoneRemote.sendPhoneRemoteCommand(QStringLiteral("queuePlay"),
                                                              QJsonObject{{"index"_L1, index}}));
    });
    // The remove button takes its own mouse events, so a click on it doesn't also reach the row
    // and play the entry.
    QObject::connect(remove, &QToolButton::clicked, remove, [&page, index] {
        detach(page.sync().phoneRemote.sendPhoneRemoteCommand(QStringLiteral("queueRemove"),
                                                              QJsonObject{{"index"_L1, index}}));
    });
    return button;
}

// Joins what the rows show into one string for rebuildQueue() to compare. The separators keep
// different splits apart: title "ab" with artist "c" and title "a" with artist "bc" would
// otherwise both give "abc". An empty queue gives an empty key.
QString queueKey(const QList<PhoneQueueRow>& rows)
{
    QString key;
    for (const PhoneQueueRow& row : rows)
        key += row.title + QChar(0) + row.artist + QChar(1);
    return key;
}

} // namespace

PhoneRemoteCardBody::PhoneRemoteCardBody(PageContext& page, QWidget* parent) : QWidget(parent), page_(page)
{
    const ThemeColors& colors = themeColors();
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);

    auto* buttons = new QWidget(this);
    auto* flow = new FlowLayout(buttons, 10, 10);
    status_ = std::make_unique<BusyButton>(
        busyButton(QStringLiteral("refresh"), QStringLiteral("phoneRemoteStatus"), buttons));
    status_->spinner->setFixedSize(16, 16);
    status_->show(false, QStringLiteral("Handy-Status laden"));
    flow->addWidget(status_->button);
    previous_ = iconButton(
        QStringLiteral("skip_previous"), QStringLiteral("Zurück"), QStringLiteral("phoneRemotePrevious"), buttons);
    playPause_ = iconButton(
        QStringLiteral("play_arrow"), QStringLiteral("Play/Pause"), QStringLiteral("phoneRemotePlayPause"), buttons);
    next_ = iconButton(
        QStringLiteral("skip_next"), QStringLiteral("Weiter"), QStringLiteral("phoneRemoteNext"), buttons);
    flow->addWidget(previous_);
    flow->addWidget(playPause_);
    flow->addWidget(next_);
    body->addWidget(buttons);

    error_ = plainLabel(TextRole::BodyMedium, colors.error, this);
    error_->setObjectName(QStringLiteral("phoneRemoteError"));
    error_->setContentsMargins(0, 10, 0, 0);
    body->addWidget(error_);

    stateBox_ = new QWidget(this);
    auto* state = new QVBoxLayout(stateBox_);
    state->setContentsMargins(0, 14, 0, 0);
    state->setSpacing(0);
    title_ = plainLabel(TextRole::TitleMedium, colors.onSurface, stateBox_);
    title_->setObjectName(QStringLiteral("phoneRemoteTitle"));
    QFont heavy = title_->font();
    heavy.setWeight(QFont::ExtraBold);
    title_->setFont(heavy);
    artist_ = plainLabel(TextRole::BodyMedium, colors.onSurfaceVariant, stateBox_);
    artist_->setObjectName(QStringLiteral("phoneRemoteArtist"));
    state->addWidget(title_);
    state->addWidget(artist_);
    state->addSpacing(10);

    auto* volumeRow = new QHBoxLayout;
    volumeRow->setSpacing(8);
    volumeRow->addWidget(iconLabel(QStringLiteral("volume_down"), 20, colors.onSurfaceVariant, stateBox_));
    volume_ = new QSlider(Qt::Horizontal, stateBox_);
    volume_->setObjectName(QStringLiteral("phoneRemoteVolume"));
    volume_->setRange(0, 100);
    volume_->setSingleStep(1);
    volume_->setPageStep(10);
    volumeRow->addWidget(volume_, 1);
    volumeRow->addWidget(iconLabel(QStringLiteral("volume_up"), 20, colors.onSurfaceVariant, stateBox_));
    volumeLabel_ = plainLabel(TextRole::BodyMedium, colors.onSurface, stateBox_);
    volumeLabel_->setObjectName(QStringLiteral("phoneRemoteVolumeLabel"));
    volumeLabel_->setWordWrap(false);
    // Reserves room for the widest value, so the slider doesn't change its length when the label
    // goes from "9 %" to "100 %".
    volumeLabel_->setMinimumWidth(QFontMetrics(volumeLabel_->font()).horizontalAdvance(QStringLiteral("100 %")));
    volumeRow->addWidget(volumeLabel_);
    state->addLayout(volumeRow);
    state->addSpacing(6);

    queueCount_ = plainLabel(TextRole::BodyMedium, colors.onSurface, stateBox_);
    queueCount_->setObjectName(QStringLiteral("phoneRemoteQueueCount"));
    state->addWidget(queueCount_);
    state->addSpacing(6);
    queueRows_ = new QVBoxLayout;
    queueRows_->setSpacing(0);
    state->addLayout(queueRows_);
    clearQueue_ = textButton(QStringLiteral("clear_all"), QStringLiteral("phoneRemoteClearQueue"), stateBox_);
    clearQueue_->setText(QStringLiteral("Handy-Warteschlange leeren"));
    state->addWidget(clearQueue_, 0, Qt::AlignLeft);
    body->addWidget(stateBox_);

    PhoneRemote& remote = page.sync().phoneRemote;
    connect(status_->button, &QPushButton::clicked, this, [&remote] { detach(remote.refreshPhoneRemote()); });
    connect(previous_, &QToolButton::clicked, this,
            [&remote] { detach(remote.sendPhoneRemoteCommand(QStringLiteral("previous"))); });
    // The command is chosen at click time from the remote's state, not from the icon shown.
    connect(playPause_, &QToolButton::clicked, this, [&remote] {
        detach(remote.sendPhoneRemoteCommand(remote.isPlaying() ? QStringLiteral("pause") : QStringLiteral("play")));
    });
    connect(next_, &QToolButton::clicked, this,
            [&remote] { detach(remote.sendPhoneRemoteCommand(QStringLiteral("next"))); });
    connect(clearQueue_, &QPushButton::clicked, this,
            [&remote] { detach(remote.sendPhoneRemoteCommand(QStringLiteral("queueClear"))); });
    // A drag only moves the draft; its end sends the one command. A step by key or click
    // on the groove is a change of its own and goes out at once.
    connect(volume_, &QSlider::valueChanged, this, [this, &remote](int value) {
        // The slider counts whole percent while the remote takes a fraction: 37 is passed on as
        // 0.37.
        if (volume_->isSliderDown())
            remote.dragVolume(value / 100.0);
        else
            detach(remote.sendPhoneRemoteCommand(QStringLiteral("setVolume"),
                                                 QJsonObject{{"volume"_L1, value / 100.0}}));
    });
    // With tracking on, which is Qt's default, letting go of the handle emits no further
    // valueChanged, so the final value has to be sent from here.
    connect(volume_, &QSlider::sliderReleased, this,
            [this, &remote] { detach(remote.finishVolumeDrag(volume_->value() / 100.0)); });

    connect(&page, &PageContext::changed, this, &PhoneRemoteCardBody::refresh);
    refresh();
}

// Defined here because status_ owns a BusyButton through unique_ptr and the header only
// forward-declares that type; deleting it needs the full definition.
PhoneRemoteCardBody::~PhoneRemoteCardBody() = default;

// Runs on every change of the page state, so texts and icons are written only when they differ.
// Without a remote state just the status button and a possible error stay visible.
void PhoneRemoteCardBody::refresh()
{
    const PhoneRemote& remote = page_.sync().phoneRemote;
    status_->show(remote.phoneRemoteLoading, QStringLiteral("Handy-Status laden"));
    const bool hasState = remote.phoneRemoteState.has_value();
    previous_->setVisible(hasState);
    playPause_->setVisible(hasState);
    next_->setVisible(hasState);
    const QString playIcon = remote.isPlaying() ? QStringLiteral("pause") : QStringLiteral("play_arrow");
    if (playPause_->property("iconName").toString() != playIcon) {
        playPause_->setIcon(icon(playIcon, 24, themeColors().onSurface));
        playPause_->setProperty("iconName", playIcon);
    }

    setTextIfChanged(error_, remote.phoneRemoteError);
    // An empty error is hidden and not merely blank, so its top margin of 10 takes no space.
    error_->setVisible(!remote.phoneRemoteError.isEmpty());

    stateBox_->setVisible(hasState);
    // The texts and queue rows keep their last content inside the hidden box until a state exists
    // again.
    if (!hasState)
        return;
    setTextIfChanged(title_, remote.currentTitle());
    setTextIfChanged(artist_, remote.currentArtist());
    const double volume = remote.shownVolume();
    // While the user holds the handle the slider isn't moved, or a state update would pull it from
    // under the mouse. The label below still follows shownVolume().
    if (!volume_->isSliderDown()) {
        // setValue() emits valueChanged, whose handler would send the phone's own volume back to
        // it as a new command. The blocker lasts until the end of this scope.
        const QSignalBlocker quiet(volume_);
        // Rounding matters because fractions are stored inexactly: 0.29 * 100 comes out just below
        // 29, and a plain int() would show 28.
        volume_->setValue(int(std::lround(volume * 100)));
    }
    const QString percent = QString::number(std::lround(volume * 100)) + QStringLiteral(" %");
    setTextIfChanged(volumeLabel_, percent);
    volume_->setToolTip(percent);
    const qsizetype length = remote.queueLength();
    setTextIfChanged(queueCount_, QStringLiteral("Warteschlange: %1 Titel").arg(length));
    clearQueue_->setVisible(length > 0);
    rebuildQueue();
}

// Replaces the rows only when the key or the count differs, so an unrelated state change leaves
// them in place. On the first run an empty queue matches the empty key and the count 0, and
// nothing is done.
void PhoneRemoteCardBody::rebuildQueue()
{
    const QList<PhoneQueueRow> rows = page_.sync().phoneRemote.listedQueue();
    const QString key = queueKey(rows);
    if (key == shownQueueKey_ && queueRows_->count() == rows.size())
        return;
    shownQueueKey_ = key;
    // takeAt() hands over the layout item but not the widget in it, so both are disposed of. The
    // widget is deleted later because the change may come from a click on this very row, and
    // hidden now because it would otherwise stay on screen until the event loop deletes it.
    while (QLayoutItem* item = queueRows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const PhoneQueueRow& row : rows) {
        QPushButton* widget = queueRow(page_, row, stateBox_);
        queueRows_->addWidget(widget);
        // A child created under a parent that is already visible starts hidden; show() makes it
        // appear right away.
        widget->show();
    }
}

QWidget* phoneRemoteCard(PageContext& page, QWidget* parent)
{
    return new Card(QStringLiteral("phone_android"), QStringLiteral("Handy fernsteuern"),
                    QStringLiteral("Nutze das bereits vertraute Android-Geräteprofil, um dessen Wiedergabe und "
                                   "Warteschlange direkt vom PC zu bedienen."),
                    new PhoneRemoteCardBody(page), parent);
}

} // namespace app

#include "moc_phone_remote_card.cpp"
