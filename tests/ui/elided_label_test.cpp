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
        label.render(&shown, {}, {}, QWidget::DrawChildren);
        EXPECT_EQ(shown, drawn(size, font, c.expected)) << c.expected.toStdString();
        EXPECT_EQ(label.text(), path);
    }
    ASSERT_NE(drawn(size, font, cases[0].expected), drawn(size, font, cases[1].expected));
}

} // namespace
