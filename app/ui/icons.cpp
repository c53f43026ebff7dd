/*
 * Provides the icon font and draws icons from it, as a QIcon or as a label. In both the icon's
 * name is plain text that the font's ligatures turn into a picture. The font is registered on
 * first use, and finished QIcons are kept for reuse.
 */
#include "ui/icons.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include <unordered_map>

namespace app {

namespace {
QString iconFamily()
{
    // A static, so the font is registered once per process. If loading yields no family, the name
    // of an installed font is tried.
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/MaterialIcons-Regular.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("Material Icons") : families.first();
    }();
    return family;
}
} // namespace

QFont iconFont(int pixelSize)
{
    QFont font(iconFamily());
    font.setPixelSize(pixelSize);
    // Without this Qt could fill in glyphs this font lacks from other fonts.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

QIcon icon(const QString& name, int pixelSize, const QColor& color)
{
    // Pages draw the same few icons hundreds of times (a row's buttons); each drawing is a
    // text layout and a pixmap. Icons belong to the GUI thread, as pixmaps do.
    struct Key {
        QString name;
        int pixelSize;
        QRgb color;
        bool operator==(const Key&) const = default;
    };
    // Hashes the same three fields that equality compares; a field added to the key belongs here
    // too.
    struct KeyHash {
        size_t operator()(const Key& key) const { return qHashMulti(0, key.name, key.pixelSize, key.color); }
    };
    // Entries are not removed, so the map grows with each new combination of name, size and
    // colour.
    static std::unordered_map<Key, QIcon, KeyHash> drawn;
    Key key{name, pixelSize, color.rgba()};
    if (const auto found = drawn.find(key); found != drawn.end())
        return found->second;
    // Twice the pixels at a ratio of 2 stay sharp on dense screens: size 20 gives 40 by 40 pixels,
    // while the drawing below still counts in 20 by 20.
    QPixmap pixmap(pixelSize * 2, pixelSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(iconFont(pixelSize));
    painter.setPen(color);
    painter.drawText(QRect(0, 0, pixelSize, pixelSize), Qt::AlignCenter, name);
    // Painting must end before the pixmap is copied into the icon.
    painter.end();
    return drawn.emplace(std::move(key), QIcon(pixmap)).first->second;
}

QLabel* iconLabel(const QString& name, int pixelSize, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(name, parent);
    label->setFont(iconFont(pixelSize));
    // Keeps QLabel from guessing whether the name is rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setFixedSize(pixelSize, pixelSize);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace app
