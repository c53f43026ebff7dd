/*
 * Compares the program's lower-casing with QString::toLower, which serves as the reference. Both
 * forms are checked: lowerCased, which returns a string, and writeLowerCased, which fills a buffer
 * as long as the source and returns the units written, or -1 when the lowered text has another
 * length. One test sweeps the code points, the other takes unusual texts.
 */
#include "core/text_case.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>

using app::lowerCased;

TEST(TextCase, EveryCharacterLowersAsQtDoes)
{
    // Each code point alone, and within a text that needs lower-casing before and after it.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters on their own; the next test covers lone ones.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        const QString alone = QString::fromUcs4(&c, 1);
        ASSERT_EQ(lowerCased(alone), alone.toLower()) << std::hex << uint(c);
        // The longer texts are built for every 97th code point only, which keeps the sweep short.
        if (c % 97 == 0) {
            const QString mixed = QStringLiteral("AbC") + alone + QStringLiteral("ÄÖÜ");
            ASSERT_EQ(lowerCased(mixed), mixed.toLower()) << std::hex << uint(c);
            // Written unit by unit in blocks of eight: the character inside a block and in the tail.
            const QString longer = QStringLiteral("ABCDEFGHIJ") + alone + QStringLiteral("klmnopQRSTU") + alone;
            // For a one-unit character the text has 23 units: it stands at index 10, inside the
            // second block, and at index 22, in the tail after 16.
            std::u16string buffer(size_t(longer.size()), u'\0');
            const qsizetype written = app::writeLowerCased(buffer.data(), longer);
            if (longer.toLower().size() == longer.size())
                ASSERT_EQ(QString::fromUtf16(buffer.data(), written), longer.toLower()) << std::hex << uint(c);
            else
                ASSERT_EQ(written, -1) << std::hex << uint(c);
        }
    }
}

TEST(TextCase, OddTextsAndSharing)
{
    const QString lone = QStringLiteral("X") + QChar(0xD800) + QStringLiteral("Y") + QChar(0xDC00);
    // The dotted capital İ lowers to two units, so "İstanbul" grows from 8 to 9 and takes the -1
    // branch below. The Deseret letters are surrogate pairs.
    const QString cases[] = {QString(), QStringLiteral("schon klein"), QStringLiteral("İstanbul"),
                             QStringLiteral("DIE ÄRZTE – ßTRASSE"), lone, QStringLiteral("𐐀𐐁 Deseret")};
    for (const QString& text : cases) {
        EXPECT_EQ(lowerCased(text), text.toLower()) << text.toStdString();
        std::u16string buffer(size_t(text.size()), u'\0');
        const qsizetype written = app::writeLowerCased(buffer.data(), text);
        if (text.toLower().size() == text.size()) {
            ASSERT_EQ(written, text.size());
            EXPECT_EQ(QString::fromUtf16(buffer.data(), written), text.toLower());
        } else {
            EXPECT_EQ(written, -1);
        }
    }

    const QString already = QStringLiteral("nena 99 luftballons");
    // Compares addresses, not text: a string that is already lower case must come back sharing its
    // data instead of being copied.
    EXPECT_EQ(lowerCased(already).constData(), already.constData());
}
