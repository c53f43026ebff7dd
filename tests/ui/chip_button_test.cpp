#include "ui/chip_button.h"
#include "ui/settings_controls.h"
#include "ui/theme.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <cstdlib>

namespace {

int distance(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// The brightest pixel of the area: the check mark or the label over the fill.
QColor brightest(const QImage& image, const QRect& area)
{
    QColor best(Qt::black);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.lightness() > best.lightness())
                best = c;
        }
    }
    return best;
}

TEST(ChipButton, AChosenChipIsFilledAndLedByACheckMark)
{
    const app::ThemeColors& colors = app::themeColors();
    struct Case {
        const char* icon;
        const char* label;
    };
    const Case cases[] = {{"", "Genre"}, {"library_music", "Mediathek"}};
    for (const Case& c : cases) {
        // The chips on a card's fill, as on the settings page.
        QWidget card;
        card.setAutoFillBackground(true);
        QPalette palette = card.palette();
        palette.setColor(QPalette::Window, QColor(0x1c, 0x1d, 0x25));
        card.setPalette(palette);
        card.resize(400, 100);
        QToolButton* off = app::chip(QString::fromUtf8(c.icon), QString::fromUtf8(c.label), &card);
        QToolButton* on = app::chip(QString::fromUtf8(c.icon), QString::fromUtf8(c.label), &card);
        on->setChecked(true);
        off->setGeometry(QRect(QPoint(10, 10), off->sizeHint()));
        on->setGeometry(QRect(QPoint(10, 50), on->sizeHint()));
        card.show();
        const QImage image = card.grab().toImage();

        // A point of the fill right of the label, inside the outline.
        const auto fillAt = [&](QWidget* chip) {
            return image.pixelColor(chip->geometry().right() - 5, chip->geometry().center().y());
        };
        const QColor chosenFill = fillAt(on);
        const QColor otherFill = fillAt(off);
        EXPECT_LE(distance(chosenFill, colors.primaryContainer), 6) << c.label << " " << chosenFill.name().toStdString();
        EXPECT_GE(distance(chosenFill, otherFill), 60) << c.label;

        // The lead of the chosen chip holds the light check mark on the fill.
        const QRect lead(on->x() + 8, on->y() + 7, app::ChipButton::kLeadSize, app::ChipButton::kLeadSize);
        EXPECT_GE(brightest(image, lead).lightness() - chosenFill.lightness(), 80) << c.label;
        // A chip without icon makes room for the check mark; one with an icon shows it in its place.
        if (*c.icon)
            EXPECT_EQ(on->sizeHint(), off->sizeHint()) << c.label;
        else
            EXPECT_GT(on->sizeHint().width(), off->sizeHint().width()) << c.label;
    }
}

} // namespace
