/*
 * Builds a fixed information card; it takes no page and adds no refresher, so its texts are set
 * once, at construction.
 */
#include "network/connection_security_card.h"

#include "ui/card.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QLabel>

namespace app {

QWidget* connectionSecurityCard()
{
    // Made without a parent, then handed to the card as its content.
    auto* text = textLabel(QStringLiteral("Die PIN wird nur für die aktuelle Verbindung verwendet. Sie wird nicht "
                                          "gespeichert und die Musik bleibt in deinem eigenen WLAN."),
                           TextRole::BodyMedium, themeColors().onSurfaceVariant, nullptr);
    return new Card(QStringLiteral("security"), QStringLiteral("Verbindung und Sicherheit"),
                    QStringLiteral("Der PC-Sync ist nur aktiv, wenn er in der Android-App gestartet wurde."), text);
}

} // namespace app
