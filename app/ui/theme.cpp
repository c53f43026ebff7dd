/*
 * Builds the colours, fonts and widget style that give the program its look. Most colours are
 * tones computed from one seed; makeColors collects them once, themeColors hands out that set, and
 * makePalette maps it to Qt's palette roles. ThemeStyle replaces only the geometry and painting of
 * scroll bars and leaves the rest to its base style. applyTheme installs style, palette and font
 * on the application, while widgets that paint themselves read themeColors and themeFont directly.
 */
#include "ui/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>

#include <algorithm>

namespace app {

namespace {

constexpr QRgb kSeed = 0xFF8EA2FF;
constexpr QRgb kPageBackground = 0xFF0F1018;

// A tone of the seed's hue: lightness in percent, saturation scaled from the seed's.
QColor tone(qreal saturationFactor, int lightnessPercent, qreal hueShift = 0)
{
    const QColor seed = QColor::fromRgba(kSeed);
    // Hue is a fraction of the circle, so a shift in degrees is divided by 360. The wraps below
    // bring the sum back into 0 to 1, as fromHslF needs: 0.64 shifted by 180 degrees is 1.14 and
    // becomes 0.14.
    qreal hue = seed.hslHueF() + hueShift / 360.0;
    if (hue < 0)
        hue += 1;
    if (hue >= 1)
        hue -= 1;
    // The seed's blue channel is at its maximum, which makes its HSL saturation 1, so the factor
    // is in effect the saturation itself: 0.12 gives 12 percent. A paler seed would mute every
    // tone.
    const qreal saturation = qBound<qreal>(0, seed.hslSaturationF() * saturationFactor, 1);
    return QColor::fromHslF(hue, saturation, lightnessPercent / 100.0);
}

ThemeColors makeColors()
{
    ThemeColors c;
    c.seed = QColor::fromRgba(kSeed);
    c.primary = tone(1.0, 80);
    c.onPrimary = tone(0.9, 20);
    c.primaryContainer = tone(0.6, 30);
    c.onPrimaryContainer = tone(1.0, 92);
    c.secondary = tone(0.25, 78);
    c.onSecondary = tone(0.25, 20);
    c.secondaryContainer = tone(0.22, 30);
    c.onSecondaryContainer = tone(0.3, 90);
    c.tertiary = tone(0.45, 78, 60);
    c.onTertiary = tone(0.45, 20, 60);
    c.pageBackground = QColor::fromRgba(kPageBackground);
    // The surfaces share one saturation and differ only in lightness, from 8 up to 21 percent, so
    // a higher container reads as lying closer to the viewer.
    c.surface = tone(0.12, 8);
    c.surfaceContainerLow = tone(0.12, 10);
    c.surfaceContainer = tone(0.12, 12);
    c.surfaceContainerHigh = tone(0.12, 16);
    c.surfaceContainerHighest = tone(0.12, 21);
    c.onSurface = tone(0.1, 90);
    c.onSurfaceVariant = tone(0.12, 78);
    c.outline = tone(0.08, 58);
    c.outlineVariant = tone(0.08, 30);
    // The error colours are fixed values, so a new seed does not change them.
    c.error = QColor::fromRgb(0xFF, 0xB4, 0xAB);
    c.onError = QColor::fromRgb(0x69, 0x00, 0x05);
    c.errorContainer = QColor::fromRgb(0x93, 0x00, 0x0A);
    c.onErrorContainer = QColor::fromRgb(0xFF, 0xDA, 0xD6);
    return c;
}

QPalette makePalette(const ThemeColors& c)
{
    QPalette p;
    p.setColor(QPalette::Window, c.pageBackground);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surfaceContainerLow);
    p.setColor(QPalette::AlternateBase, c.surfaceContainer);
    p.setColor(QPalette::ToolTipBase, c.surfaceContainerHighest);
    p.setColor(QPalette::ToolTipText, c.onSurface);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::Button, c.surfaceContainerHigh);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Light, c.surfaceContainerHighest);
    p.setColor(QPalette::Midlight, c.surfaceContainerHigh);
    p.setColor(QPalette::Mid, c.outlineVariant);
    p.setColor(QPalette::Dark, c.surface);
    p.setColor(QPalette::Shadow, QColor(0, 0, 0));
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.tertiary);
    // The calls above set a role for all colour groups, so the disabled text must be overridden
    // after them; the other way round it would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        QColor dimmed = c.onSurface;
        dimmed.setAlphaF(0.38f);
        p.setColor(QPalette::Disabled, role, dimmed);
    }
    return p;
}

// Fusion with the scroll bars of the track table: thin, without arrow buttons, a faint
// rounded groove and a lighter rounded handle.
class ThemeStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        switch (metric) {
        case PM_ScrollBarExtent: return kScrollBarExtent;
        // The least handle length along the bar; subControlRect uses it as the lower bound.
        case PM_ScrollBarSliderMin: return 32;
        default: return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        // Other controls, and options that are not slider options, go to the base style unchanged.
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const QRect area = bar->rect;
        const int length = horizontal ? area.width() : area.height();
        // Computed in 64 bits, since the difference of two int limits, and page times length
        // below, can exceed an int.
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        int handle = length;
        if (range > 0) {
            const qint64 page = std::max(1, bar->pageStep);
            // The handle's share of the bar is the visible share of the content. With length 400,
            // page 400 and range 1600 it is 400 * 400 / 2000 = 80; with range 39600 it would be 4
            // and is raised to 32. Without a range the handle fills the bar.
            handle = int(std::clamp<qint64>(page * length / (range + page),
                                            pixelMetric(PM_ScrollBarSliderMin, option, widget), length));
        }
        // The handle can travel only length minus handle: in the example with 80, position 800 of
        // 1600 gives 160 of 320. The sub page then covers 0 to 160, the handle 160 to 240 and the
        // add page the rest, so the three parts tile the groove without gaps.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle,
                                                  bar->upsideDown);
        const auto span = [&](int from, int size) {
            return horizontal ? QRect(area.x() + from, area.y(), size, area.height())
                              : QRect(area.x(), area.y() + from, area.width(), size);
        };
        QRect result;
        switch (part) {
        case SC_ScrollBarGroove: result = area; break;
        case SC_ScrollBarSlider: result = span(start, handle); break;
        case SC_ScrollBarSubPage: result = span(0, start); break;
        case SC_ScrollBarAddPage: result = span(start + handle, length - start - handle); break;
        default: return {}; // no arrow buttons, no first/last buttons
        }
        // The parts are laid out left to right; this mirrors them within the bar for right-to-left
        // layouts.
        return visualRect(bar->direction, area, result);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // A bar with nothing to scroll stays empty, so a bar that is always shown costs no look.
        if (bar->maximum <= bar->minimum)
            return;
        // The painter belongs to the caller, so pen, brush and render hint are restored at the
        // end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        const qreal radius = kScrollBarExtent / 2.0;
        painter->setBrush(withAlpha(Qt::white, 0.06));
        painter->drawRoundedRect(QRectF(bar->rect), radius, radius);
        const bool pressed = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
        const bool hovered = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_MouseOver);
        // Pressed is tested first, because a held handle usually has the pointer over it as well.
        painter->setBrush(withAlpha(Qt::white, pressed ? 0.5 : hovered ? 0.4 : 0.28));
        painter->drawRoundedRect(QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)), radius, radius);
        painter->restore();
    }
};

} // namespace

const ThemeColors& themeColors()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const ThemeColors colors = makeColors();
    return colors;
}

QFont themeFont(TextRole role)
{
    // Starts from the application font, so the family follows it; size and weight are replaced for
    // every role.
    QFont font = QApplication::font();
    int size = 13;
    QFont::Weight weight = QFont::Normal;
    switch (role) {
    case TextRole::HeadlineLarge: size = 22; weight = QFont::ExtraBold; break;
    case TextRole::TitleLarge: size = 19; weight = QFont::Bold; break;
    case TextRole::TitleMedium: size = 16; weight = QFont::Bold; break;
    case TextRole::TitleSmall: size = 14; weight = QFont::Bold; break;
    case TextRole::BodyLarge: size = 14; break;
    case TextRole::BodyMedium: size = 13; break;
    case TextRole::BodySmall: size = 11; break;
    }
    font.setPixelSize(size);
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

void applyTheme(QApplication& application)
{
    // The application takes ownership of the style and the proxy that of its Fusion base, so
    // nothing is deleted here. The palette is set after the style, so that the theme's colours are
    // the ones that stay.
    application.setStyle(new ThemeStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    application.setPalette(makePalette(themeColors()));
    QFont font = application.font();
    font.setPixelSize(13);
    application.setFont(font);
}

} // namespace app
