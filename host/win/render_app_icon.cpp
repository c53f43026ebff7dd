// Draws the program icon from the sidebar's app glyph and writes it as an .ico file:
//   render_app_icon <path of tolvane.ico>
// Run by hand when the glyph or the theme changes; the lane has no Qt to draw it.
#include "ui/icons.h"
#include "ui/theme.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtEndian>

#include <cstdio>

namespace {

// The sidebar draws it 34 px wide with a corner radius of 12 and a 22 px glyph.
QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(app::themeColors().primaryContainer);
    const qreal radius = size * 12.0 / 34.0;
    painter.drawRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.setFont(app::iconFont(qMax(1, qRound(size * 22.0 / 34.0))));
    painter.setPen(app::themeColors().onPrimaryContainer);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("graphic_eq"));
    return image;
}

template <typename T> void append(QByteArray& out, T value)
{
    const T little = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: render_app_icon <tolvane.ico>\n");
        return 2;
    }
    const QList<int> sizes{16, 24, 32, 48, 64, 256};
    QList<QByteArray> images;
    for (const int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        drawIcon(size).save(&buffer, "PNG");
        images.append(png);
    }
    // ICONDIR, one ICONDIRENTRY per image, then the PNG images themselves.
    QByteArray ico;
    append<quint16>(ico, 0);
    append<quint16>(ico, 1);
    append<quint16>(ico, quint16(sizes.size()));
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const auto side = quint8(sizes[i] >= 256 ? 0 : sizes[i]);
        append<quint8>(ico, side);
        append<quint8>(ico, side);
        append<quint8>(ico, 0);
        append<quint8>(ico, 0);
        append<quint16>(ico, 1);
        append<quint16>(ico, 32);
        append<quint32>(ico, quint32(images[i].size()));
        append<quint32>(ico, offset);
        offset += quint32(images[i].size());
    }
    for (const QByteArray& image : images)
        ico.append(image);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
