/*
 * Builds the OpenRGB settings card once and then keeps it in step with the lighting state. User
 * actions travel one way, into the state through setState or as detached tasks; the closure
 * appended to the refreshers carries the state back into the widgets. Only the controller rows are
 * built anew later, when the device list differs from the one last shown. The lambdas hold the
 * page by reference, so it must outlive the card.
 */
#include "lighting/open_rgb_settings_card.h"

#include "context/page_context.h"
#include "core/task.h"
#include "lighting/lighting_effects.h"
#include "lighting/lighting_state.h"
#include "ui/busy_button.h"
#include "ui/card.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace app {

namespace {

// The slider counts steps of 0.05: 2 is 10 %, 20 is 100 %.
constexpr int kBrightnessMinStep = 2;
constexpr int kBrightnessMaxStep = 20;

// Rounds instead of truncating, because the division is inexact: 0.15 / 0.05 comes out just below
// 3 and a plain cast would give 2. Values outside the range land on its ends, so 0.0 gives 2 and
// 1.5 gives 20.
int brightnessStep(double brightness)
{
    return std::clamp(int(std::lround(brightness / 0.05)), kBrightnessMinStep, kBrightnessMaxStep);
}

QString deviceSubtitle(const OpenRgbDevice& device)
{
    return QString::number(device.ledCount()) + QStringLiteral(" LEDs · ")
           + (device.vendor().isEmpty() ? QStringLiteral("OpenRGB-Gerät") : device.vendor());
}

// One checkbox row per controller, rebuilt only when the list changes.
void rebuildDeviceRows(PageContext& page, QVBoxLayout* rows, QWidget* parent,
                       QList<std::pair<int, QCheckBox*>>& boxes)
{
    // takeAt hands over the layout item, but the widget still belongs to its parent, so both have
    // to be deleted. An empty layout returns null and ends the loop.
    while (QLayoutItem* item = rows->takeAt(0)) {
        // Not from a signal of the row itself: a refresh runs on its own event-loop turn.
        delete item->widget();
        delete item;
    }
    // These pointers died with their rows and must be gone before the refresher walks the list
    // again.
    boxes.clear();
    for (const OpenRgbDevice& device : page.lighting().openRgbDevices) {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("openRgbDeviceRow") + QString::number(device.index()));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        auto* box = new QCheckBox(row);
        box->setObjectName(QStringLiteral("openRgbDeviceBox"));
        line->addWidget(box, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* name = textLabel(device.name(), TextRole::BodyLarge, themeColors().onSurface, row);
        name->setObjectName(QStringLiteral("openRgbDeviceName"));
        texts->addWidget(name);
        QLabel* subtitle = textLabel(deviceSubtitle(device), TextRole::BodySmall, themeColors().onSurfaceVariant, row);
        subtitle->setObjectName(QStringLiteral("openRgbDeviceSubtitle"));
        texts->addWidget(subtitle);
        line->addLayout(texts, 1);
        // Copied, because device refers into a list that a later search can replace while the
        // row's lambda lives on.
        const int index = device.index();
        // The row is the context object, so the connection ends when the row is deleted.
        QObject::connect(box, &QCheckBox::toggled, row, [&page, index](bool on) {
            page.setState([&page, index, on] {
                // The selection holds the controller's index as listed by the server, not the
                // position of the row. Being a set, it takes a repeated insert or remove without
                // harm.
                QSet<int>& selected = page.lighting().openRgbSelectedDevices;
                if (on)
                    selected.insert(index);
                else
                    selected.remove(index);
            });
        });
        boxes.append({index, box});
        rows->addWidget(row);
    }
}

} // namespace

QString openRgbBrightnessText(double brightness)
{
    // Uses the brightness itself and not the slider step: 0.82 reads 82 % while the slider rests
    // at step 16.
    return QStringLiteral("Helligkeit: ") + QString::number(std::lround(brightness * 100)) + QStringLiteral(" %");
}

QWidget* openRgbSettingsCard(PageContext& page, SettingsRefreshers& refreshers)
{
    QVBoxLayout* body = nullptr;
    QWidget* box = column(body, 10);

    QLabel* status = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, box);
    status->setObjectName(QStringLiteral("openRgbStatus"));
    body->addWidget(status);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    const BusyButton search = busyButton(QStringLiteral("usb"), QStringLiteral("openRgbSearch"), box);
    // The click does not wait for the search; the button's busy look comes from openRgbConnecting
    // at a refresh.
    QObject::connect(search.button, &QPushButton::clicked, box, [&page] { detach(page.lighting().connectOpenRgb()); });
    buttons->addWidget(search.button);
    QPushButton* disconnect = textButton(QStringLiteral("link_off"), QStringLiteral("openRgbDisconnect"), box);
    disconnect->setText(QStringLiteral("RGB trennen"));
    QObject::connect(disconnect, &QPushButton::clicked, box, [&page] { detach(page.lighting().disconnectOpenRgb()); });
    buttons->addWidget(disconnect);
    buttons->addStretch(1);
    body->addLayout(buttons);

    SwitchRow enabled = switchRow(QStringLiteral("Musikreaktive Beleuchtung aktivieren"),
                                  QStringLiteral("Wirkt nur während der Wiedergabe. Beim Deaktivieren werden die "
                                                 "zuvor gelesenen Farben wiederhergestellt."),
                                  box);
    enabled.box->setObjectName(QStringLiteral("openRgbEnabled"));
    // toggled also fires when code changes the box, which is why the refresher sets it through
    // setCheckedQuietly.
    QObject::connect(enabled.box, &QCheckBox::toggled, box,
                     [&page](bool on) { detach(page.lighting().toggleOpenRgb(on)); });
    body->addWidget(enabled.widget);

    auto* effectRow = new QHBoxLayout;
    effectRow->addWidget(textLabel(QStringLiteral("Farbeffekt"), TextRole::BodyLarge, themeColors().onSurface, box), 1);
    auto* effect = new QComboBox(box);
    effect->setObjectName(QStringLiteral("openRgbEffect"));
    // The id goes along as item data, so the state stores an id rather than a position or label,
    // and the refresher finds the entry again with findData.
    for (const LightingEffect& entry : lightingEffects())
        effect->addItem(entry.label, entry.id);
    // activated comes only from a choice by the user, unlike currentIndexChanged. A missing or
    // empty id falls back to "bass".
    QObject::connect(effect, &QComboBox::activated, box, [&page, effect](int index) {
        const QString id = index >= 0 ? effect->itemData(index).toString() : QString();
        page.setState([&page, id] { page.lighting().openRgbEffect = id.isEmpty() ? QStringLiteral("bass") : id; });
    });
    effectRow->addWidget(effect, 0, Qt::AlignVCenter);
    body->addLayout(effectRow);

    QLabel* brightnessText = textLabel(QString(), TextRole::BodyMedium, themeColors().onSurface, box);
    brightnessText->setObjectName(QStringLiteral("openRgbBrightnessText"));
    body->addWidget(brightnessText);
    auto* brightness = new QSlider(Qt::Horizontal, box);
    brightness->setObjectName(QStringLiteral("openRgbBrightness"));
    brightness->setRange(kBrightnessMinStep, kBrightnessMaxStep);
    brightness->setSingleStep(1);
    brightness->setPageStep(2);
    // Connected after the range is set: raising the minimum moves a new slider from 0 to 2, and
    // that signal would write a brightness of 0.1 into the state.
    QObject::connect(brightness, &QSlider::valueChanged, box, [&page](int step) {
        page.setState([&page, step] { page.lighting().openRgbBrightness = step * 0.05; });
    });
    body->addWidget(brightness);

    QVBoxLayout* devicesBody = nullptr;
    QWidget* devices = column(devicesBody, 4);
    devices->setObjectName(QStringLiteral("openRgbDevices"));
    QLabel* heading = textLabel(QStringLiteral("Geräte auswählen"), TextRole::TitleSmall, themeColors().onSurface, devices);
    devicesBody->addWidget(heading);
    // The rows get a column of their own because a rebuild empties the whole layout; the heading
    // stays outside it.
    QVBoxLayout* rowsBody = nullptr;
    QWidget* rows = column(rowsBody, 2);
    devicesBody->addWidget(rows);
    body->addWidget(devices);

    body->addWidget(textLabel(QStringLiteral("Voraussetzung: OpenRGB muss laufen und unter „SDK Server“ den lokalen "
                                             "Server aktiv haben."),
                              TextRole::BodySmall, themeColors().onSurfaceVariant, box));

    // What the refresher last built. The optional starts without a value and so differs even from
    // an empty list, which makes the first refresh run the rebuild.
    struct Shown {
        std::optional<QList<OpenRgbDevice>> devices;
        QList<std::pair<int, QCheckBox*>> boxes;
    };
    // The lambda is not mutable, so its captures are const; through the shared pointer it can
    // still update this record, and copies of the lambda share it.
    auto shown = std::make_shared<Shown>();
    // Holds plain widget pointers, so it may run only while the card exists.
    refreshers.append([&page, status, search, disconnect, enabled = enabled.box, effect, brightnessText, brightness,
                       devices, rows, rowsBody, shown] {
        const LightingState& lighting = page.lighting();
        setTextIfChanged(status, lighting.openRgbStatus);
        search.show(lighting.openRgbConnecting, QStringLiteral("OpenRGB-Geräte suchen"));
        // Visible as long as the client holds a socket, even one whose connection the server has
        // ended.
        disconnect->setVisible(lighting.openRgbClient.hasConnection());
        setCheckedQuietly(enabled, lighting.openRgbEnabled);
        enabled->setEnabled(!lighting.openRgbConnecting);
        {
            const QSignalBlocker blocker(effect);
            // An id that no entry carries shows the first effect but stays unchanged in the state.
            const int at = effect->findData(lighting.openRgbEffect);
            effect->setCurrentIndex(at >= 0 ? at : 0);
        }
        setTextIfChanged(brightnessText, openRgbBrightnessText(lighting.openRgbBrightness));
        // A drag in progress wins, or a refresh would pull the handle from under the pointer. The
        // blocker keeps the rounded step out of the state: without it, showing 0.82 as step 16
        // could store 0.8.
        if (!brightness->isSliderDown()) {
            const QSignalBlocker blocker(brightness);
            brightness->setValue(brightnessStep(lighting.openRgbBrightness));
        }
        // Devices compare by every field, colours and mode bytes included, so a new search can
        // rebuild the rows even when all names are the same.
        if (shown->devices != lighting.openRgbDevices) {
            shown->devices = lighting.openRgbDevices;
            rebuildDeviceRows(page, rowsBody, rows, shown->boxes);
        }
        devices->setVisible(!lighting.openRgbDevices.isEmpty());
        // Has to follow the rebuild, since new boxes start unchecked. A selected index without a
        // row stays in the state.
        for (const auto& [index, box] : shown->boxes)
            setCheckedQuietly(box, lighting.openRgbSelectedDevices.contains(index));
    });

    return new Card(QStringLiteral("lightbulb"), QStringLiteral("RGB-Musiksteuerung"),
                    QStringLiteral("Steuert über OpenRGB Tastatur, Maus, Mainboard und weitere unterstützte Hardware "
                                   "passend zur laufenden Musik."),
                    box);
}

} // namespace app
