/*
 * Checks how app::ElidedLabel cuts a text on one line. The first test paints the expected string
 * itself and compares it with the rendered label, once in the middle mode and once with no mode
 * set. The second asks elided() at the preferred width and just below it.
 */
#include "ui/elided_label.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <optional>

namespace {

QImage drawn(const QSize& size, const QFont& font, const QString& text)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

TEST(ElidedLabel, OneLineKeepsStartAndEndInTheMiddleModeAndItsStartOtherwise)
{
    // The double space separates the cases: the middle mode is expected to keep it, while without
    // a mode the text is expected simplified, with a single space. The sixty letters make the path
    // too wide for 180 px, so both are cut.
    const QString path = QStringLiteral("/home/musik/Sammlung  2024/") + QString(60, u'x')
        + QStringLiteral("/Interpret - Titel.mp3");
    const QFont font;
    const QFontMetrics metrics(font);
    const QSize size(180, metrics.lineSpacing());
    struct Case {
        std::optional<Qt::TextElideMode> mode;
        QString expected;
    };
    const QList<Case> cases = {
        {Qt::ElideMiddle, metrics.elidedText(path, Qt::ElideMiddle, size.width())},
        {std::nullopt, metrics.elidedText(path.simplified(), Qt::ElideRight, size.width())},
    };
    for (const Case& c : cases) {
        app::ElidedLabel label(path, font, 1, Qt::white);
        if (c.mode)
            label.setElideMode(*c.mode);
        label.resize(size);
        QImage shown(size, QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::black);
        // Without DrawWindowBackground among the flags the black fill stays under the text, as in
        // drawn().
        label.render(&shown, {}, {}, QWidget::DrawChildren);
        EXPECT_EQ(shown, drawn(size, font, c.expected)) << c.expected.toStdString();
        EXPECT_EQ(label.text(), path);
    }
    // Were both expected images alike, a label that ignored its mode would pass the loop above.
    ASSERT_NE(drawn(size, font, cases[0].expected), drawn(size, font, cases[1].expected));
}

// A label laid out at its preferred width shows its whole text: the width is the text's,
// rounded up, in every weight.
TEST(ElidedLabel, AtItsPreferredWidthTheTextIsWhole)
{
    const QStringList texts{QStringLiteral("Handy bereit"), QStringLiteral("Quellen gewählt"),
                            QStringLiteral("Übertragen"), QStringLiteral("Verbunden mit Zorviks Pocket Studio")};
    for (const int weight : {int(QFont::Normal), int(QFont::DemiBold), int(QFont::Bold)}) {
        QFont font;
        font.setPixelSize(13);
        font.setWeight(QFont::Weight(weight));
        for (const QString& text : texts) {
            app::ElidedLabel label(text, font, 1, Qt::white);
            label.resize(label.sizeHint());
            EXPECT_FALSE(label.elided()) << text.toStdString() << " " << weight;
            // Rounding up adds less than a pixel, so two pixels less are too few: a text of 80.3
            // px prefers 81, and 79 cuts it.
            label.resize(label.sizeHint().width() - 2, label.sizeHint().height());
            EXPECT_TRUE(label.elided()) << text.toStdString() << " " << weight;
        }
    }
}

} // namespace
