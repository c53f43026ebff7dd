/*
 * Shows the tools as a flow of clickable tiles, each of which opens another page. ToolTile is a
 * button made from a plain widget: mouse release and keys both end in trigger(), which runs the
 * action given to the constructor. ToolsPage fills the tiles from a local table, then measures
 * them all and gives them one common height.
 */
#include "tools/tools_page.h"

#include "context/page_context.h"
#include "ui/card.h"
#include "ui/flow_box.h"
#include "ui/icons.h"
#include "ui/page_id.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace app {

ToolTile::ToolTile(const QString& iconName, const QString& title, const QString& description,
                   std::function<void()> action, QWidget* parent)
    : QWidget(parent), title_(title), action_(std::move(action))
{
    setObjectName(QStringLiteral("toolTile"));
    // With the width fixed, the height a tile needs depends only on how its texts wrap.
    setFixedWidth(kWidth);
    // Lets the tile be reached by Tab as well as by click; without focus keyPressEvent would not
    // be called.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 12, 14);
    row->setSpacing(12);
    auto* avatar = new IconAvatar(iconName, this);
    row->addWidget(avatar, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLabel = textLabel(title, TextRole::TitleSmall, themeColors().onSurface, this);
    titleLabel->setObjectName(QStringLiteral("toolTileTitle"));
    auto* descriptionLabel = textLabel(description, TextRole::BodySmall, themeColors().onSurfaceVariant, this);
    descriptionLabel->setObjectName(QStringLiteral("toolTileDescription"));
    texts->addWidget(titleLabel);
    texts->addWidget(descriptionLabel);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    auto* chevron = iconLabel(QStringLiteral("chevron_right"), 22, themeColors().onSurfaceVariant, this);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // The labels take no clicks: the whole tile is the button.
    for (QWidget* child : {static_cast<QWidget*>(avatar), static_cast<QWidget*>(titleLabel),
                           static_cast<QWidget*>(descriptionLabel), static_cast<QWidget*>(chevron)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Returns the larger of the height its texts need and the minimum height. setFixedHeight raises
// that minimum: a tile needing 90 that was fixed at 120 reports 120.
QSize ToolTile::sizeHint() const
{
    // A tile made as tall as its neighbours asks the flow for that height.
    return {kWidth, std::max(layout()->totalHeightForWidth(kWidth), minimumHeight())};
}

void ToolTile::trigger()
{
    // Calling an empty std::function would throw.
    if (action_)
        action_();
}

void ToolTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemeColors& colors = themeColors();
    // A pen one pixel wide is drawn centred on its path. Moved in by half a pixel, the border of a
    // tile 100 wide runs from 0.5 to 99.5 and is not cut off at the edge.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The border is the only sign of keyboard focus, the fill the only one of hovering.
    painter.setPen(QPen(hasFocus() ? colors.primary : withAlpha(colors.onSurface, 0.10), 1));
    painter.setBrush(withAlpha(colors.onSurface, hovered_ ? 0.08 : 0.04));
    painter.drawRoundedRect(area, 14, 14);
}

void ToolTile::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release and only inside the tile, so a press can be taken back by dragging off it
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        trigger();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ToolTile::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    // Return is the main key, Enter the one on the number pad.
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        event->accept();
        trigger();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ToolTile::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    // The flag is read only while painting, so a repaint has to be asked for.
    update();
    QWidget::enterEvent(event);
}

void ToolTile::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

// The new, empty widget goes to PageFrame, and the layout below is built on what content()
// returns.
ToolsPage::ToolsPage(PageContext& page, QWidget* parent) : PageFrame(new QWidget, parent)
{
    setObjectName(QStringLiteral("toolsPage"));
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    auto* tiles = new FlowBox;
    struct Tool {
        const char* icon;
        QString title;
        QString description;
        PageId target;
    };
    const Tool tools[] = {
        {"transform", QStringLiteral("Audio-Konverter"),
         QStringLiteral("Mehrere Dateien in gängige Audioformate umwandeln – mit Qualitätsoptionen und sicherer "
                        "Originalabfrage."),
         PageId::AudioConverter},
        {"content_cut", QStringLiteral("Musik schneiden"),
         QStringLiteral("Wellenform ansehen, mehrere Bereiche entfernen und eine neue, sauber geschnittene Datei "
                        "speichern."),
         PageId::AudioEditor},
        {"podcasts", QStringLiteral("Live-Radio"),
         QStringLiteral("Starte einen eigenen Hörraum vom PC und teile den Link mit Freunden."), PageId::ListeningRoom},
        {"phonelink", QStringLiteral("WLAN-Fernbedienung"),
         QStringLiteral("Steuere den Windows-Player vom Handy aus: Wiedergabe, Lautstärke und Warteschlange bleiben "
                        "live sichtbar."),
         PageId::RemoteControl},
    };
    // The tiles' actions keep this pointer, so the context has to outlive the page's tiles.
    PageContext* state = &page;
    for (const Tool& tool : tools) {
        // Copied for the lambda, because the table is a local array that is gone once the
        // constructor returns.
        const PageId target = tool.target;
        auto* tile = new ToolTile(QString::fromLatin1(tool.icon), tool.title, tool.description,
                                  [state, target] { state->showPage(target); }, tiles);
        tiles->add(tile);
        tiles_.append(tile);
    }
    // One height for all: a longer description makes every tile as tall, not only its own.
    int height = 0;
    // All tiles are measured before the first is fixed. Natural heights of 84, 84, 66 and 102 give
    // 102 for each of them.
    for (const ToolTile* tile : tiles_)
        height = std::max(height, tile->sizeHint().height());
    for (ToolTile* tile : tiles_)
        tile->setFixedHeight(height);
    column->addWidget(new Card(QStringLiteral("handyman"), QStringLiteral("Tools"),
                               QStringLiteral("Praktische Zusatzwerkzeuge für deine Musikdateien. Die Werkzeuge "
                                              "arbeiten lokal auf diesem PC."),
                               tiles));
    // Takes up the spare height, so the card stays at the top.
    column->addStretch(1);
}

} // namespace app

#include "moc_tools_page.cpp"
