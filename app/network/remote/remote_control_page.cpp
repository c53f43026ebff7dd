/*
 * Builds the remote control page and keeps it in step with the network state. The constructor
 * creates the waiting part and the ready part of the card once; refresh() then shows one of them
 * and fills in the status, the code and the addresses. The buttons only start detached work on
 * NetworkState, so its results appear here when refresh() next reads that state. Address labels
 * are the one part of the widget tree that refresh() itself adds and deletes.
 */
#include "network/remote/remote_control_page.h"

#include "context/page_context.h"
#include "core/task.h"
#include "network/network_state.h"
#include "ui/card.h"
#include "ui/icons.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// Plain text keeps a code or an address from being read as rich text, and the interaction flags
// let it be marked by mouse or keyboard for copying. The label starts empty because refresh()
// supplies the text.
QLabel* selectableLabel(const QString& objectName, TextRole role, const QColor& color, QWidget* parent)
{
    QLabel* label = textLabel(QString(), role, color, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QPushButton* iconButton(const QString& iconName, const QString& text, const QString& objectName, QWidget* parent)
{
    auto* button = new QPushButton(icon(iconName, 18, themeColors().primary), text, parent);
    button->setObjectName(objectName);
    return button;
}

} // namespace

// The closing refresh() gives the page its first texts and visibility, so the pointer members it
// uses must be set before that call.
RemoteControlPage::RemoteControlPage(PageContext& page, QWidget* parent)
    : PageFrame(new QWidget, parent), page_(page)
{
    setObjectName(u"remoteControlPage"_s);
    const ThemeColors& colors = themeColors();
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);

    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 12, 0, 0);
    layout->setSpacing(12);

    status_ = textLabel(QString(), TextRole::BodyMedium, colors.onSurface, body);
    status_->setObjectName(u"remoteControlStatus"_s);
    status_->setTextFormat(Qt::PlainText);
    layout->addWidget(status_);

    // Shown while the network state holds no remote control settings; ready_ takes its place as
    // soon as it does.
    preparing_ = new QWidget(body);
    auto* preparingLayout = new QVBoxLayout(preparing_);
    preparingLayout->setContentsMargins(0, 0, 0, 0);
    preparingLayout->setSpacing(12);
    preparingLayout->addWidget(textLabel(u"Die Fernbedienung wird vorbereitet. Sobald die lokale Einrichtung geladen ist, "
                                         u"erscheinen hier dein Code und die Netzwerkadressen."_s,
                                         TextRole::BodyMedium, colors.onSurfaceVariant, preparing_));
    QPushButton* prepare =
        iconButton(u"refresh"_s, u"Fernbedienung erneut vorbereiten"_s, u"remoteControlPrepareButton"_s, preparing_);
    auto* prepareRow = new QHBoxLayout;
    prepareRow->addWidget(prepare);
    prepareRow->addStretch(1);
    preparingLayout->addLayout(prepareRow);
    layout->addWidget(preparing_);

    ready_ = new QWidget(body);
    auto* readyLayout = new QVBoxLayout(ready_);
    readyLayout->setContentsMargins(0, 0, 0, 0);
    readyLayout->setSpacing(12);
    code_ = selectableLabel(u"remoteControlCode"_s, TextRole::TitleMedium, colors.onSurface, ready_);
    QFont bold = code_->font();
    bold.setBold(true);
    code_->setFont(bold);
    readyLayout->addWidget(code_);
    readyLayout->addWidget(textLabel(u"Den Code nur auf deinen eigenen Geräten verwenden. Nach „Code erneuern“ verlieren "
                                     u"bisher eingerichtete Handys den Zugriff."_s,
                                     TextRole::BodySmall, colors.onSurfaceVariant, ready_));
    // The address lines have a container of their own: refresh() finds it again as the parent of
    // noAddress_ and creates further labels in it.
    auto* addresses = new QWidget(ready_);
    addressColumn_ = new QVBoxLayout(addresses);
    addressColumn_->setContentsMargins(0, 0, 0, 0);
    addressColumn_->setSpacing(6);
    noAddress_ = textLabel(u"Keine Netzwerkadresse erkannt. Prüfe die WLAN-/LAN-Verbindung."_s, TextRole::BodyMedium,
                           colors.onSurfaceVariant, addresses);
    noAddress_->setObjectName(u"remoteControlNoAddress"_s);
    addressColumn_->addWidget(noAddress_);
    readyLayout->addWidget(addresses);
    QPushButton* recheck = iconButton(u"refresh"_s, u"Adresse neu prüfen"_s, u"remoteControlRecheckButton"_s, ready_);
    QPushButton* rotate = iconButton(u"vpn_key"_s, u"Code erneuern"_s, u"remoteControlRotateButton"_s, ready_);
    // The tonal look: the filled container of the secondary colours.
    rotate->setStyleSheet(u"QPushButton { background: %1; color: %2; border: none; border-radius: 18px; padding: 8px 16px; }"_s
                              .arg(colors.secondaryContainer.name(), colors.onSecondaryContainer.name()));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(recheck);
    buttons->addWidget(rotate);
    buttons->addStretch(1);
    readyLayout->addLayout(buttons);
    layout->addWidget(ready_);

    auto* card = new Card(u"phonelink"_s, u"WLAN-Fernbedienung"_s,
                          u"Die Steuerung funktioniert ausschließlich in deinem lokalen Netzwerk. Auf dem Handy wird "
                          u"Adresse und Fernbedienungs-Code einmal hinterlegt."_s,
                          body);
    column->addWidget(card);
    column->addStretch(1);

    // The lambdas capture the state and not the page, while passing this as context ends the
    // connections together with the page.
    NetworkState* state = &page_.network();
    connect(prepare, &QPushButton::clicked, this, [state] { detach(state->startRemoteControl()); });
    // The same call as the prepare button makes, offered here while settings are already present.
    connect(recheck, &QPushButton::clicked, this, [state] { detach(state->startRemoteControl()); });
    connect(rotate, &QPushButton::clicked, this, [state] { detach(state->rotateRemoteControlCode()); });
    refresh();
}

void RemoteControlPage::refresh()
{
    const NetworkState& network = page_.network();
    setTextIfChanged(status_, network.remoteControlStatusText);
    const bool ready = network.remoteControlSettings.has_value();
    preparing_->setVisible(!ready);
    ready_->setVisible(ready);
    // The hidden code and address labels keep their last texts; going on would dereference
    // settings that are not there.
    if (!ready)
        return;
    setTextIfChanged(code_, u"Fernbedienungs-Code: "_s + network.remoteControlSettings->token);
    const QStringList& lines = network.remoteControlAddresses;
    // Labels are reused and only the difference in number is made up. Going from three addresses
    // to one deletes the last two labels; going from one to three appends two. takeLast() removes
    // the pointer from the list before the delete, so no dangling entry stays behind, and a
    // deleted widget leaves its layout by itself.
    while (addressLines_.size() > lines.size())
        delete addressLines_.takeLast();
    while (addressLines_.size() < lines.size()) {
        QLabel* line = selectableLabel(u"remoteControlAddress"_s, TextRole::BodyLarge, themeColors().primary,
                                       noAddress_->parentWidget());
        addressColumn_->addWidget(line);
        addressLines_.append(line);
    }
    // Both lists are equally long by now, so one index fits both.
    for (qsizetype i = 0; i < lines.size(); ++i)
        setTextIfChanged(addressLines_[i], lines[i]);
    noAddress_->setVisible(lines.isEmpty());
}

} // namespace app

#include "moc_remote_control_page.cpp"
