/*
 * Checks, without a connection, how raw controller data becomes a device and how outgoing packets
 * are laid out. Most tests take the well-filled controller from keyboard(), change one aspect, let
 * the fake encode it and look at what parseDevice makes of the bytes. Mode blocks are compared
 * with bytes assembled separately here, and packet payloads with literal bytes, so a mistake in
 * the code under test is not mirrored in the expectation.
 */
#include "lighting/open_rgb_device.h"
#include "lighting/open_rgb_packets.h"

#include "support/fake_open_rgb_server.h"

#include <gtest/gtest.h>

#include <QtEndian>

using app::parseDevice;
using testing_support::fakeControllerData;
using testing_support::FakeRgbController;
using testing_support::FakeRgbMode;

namespace {

// Fills the parts of variable length: texts, modes, a zone with matrix bytes, colours. The active
// mode is the second, so a parser has to step over the first block correctly to find it.
FakeRgbController keyboard()
{
    FakeRgbController controller;
    controller.name = "Keyboard";
    controller.vendor = "Maker";
    FakeRgbMode direct;
    direct.name = "Direct";
    FakeRgbMode breathing;
    breathing.name = "Breathing";
    // The values 100 to 108 all differ, so a lost or swapped field changes the block.
    for (quint32 i = 0; i < 9; ++i)
        breathing.values[i] = 100 + i;
    breathing.colors = {qRgb(1, 2, 3), qRgb(250, 128, 0)};
    controller.modes = {direct, breathing};
    controller.activeMode = 1;
    testing_support::FakeRgbZone zone;
    zone.matrix = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
    controller.zones = {zone, testing_support::FakeRgbZone{}};
    controller.ledCount = 3;
    controller.colors = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(17, 128, 254)};
    return controller;
}

// A mode block as the protocol lays it out, spelt out here.
QByteArray modeBlock(const FakeRgbMode& mode)
{
    QByteArray block;
    char raw[4];
    // The length counts the closing zero: "Breathing" has 9 letters and is announced as 10.
    qToLittleEndian(quint16(mode.name.size() + 1), raw);
    block.append(raw, 2).append(mode.name).append('\0');
    for (quint32 value : mode.values) {
        qToLittleEndian(value, raw);
        block.append(raw, 4);
    }
    qToLittleEndian(quint16(mode.colors.size()), raw);
    block.append(raw, 2);
    for (QRgb color : mode.colors)
        block.append(char(qRed(color))).append(char(qGreen(color))).append(char(qBlue(color))).append('\0');
    return block;
}

} // namespace

TEST(OpenRgbDevice, ReadsTheFieldsOfFullControllerData)
{
    const FakeRgbController controller = keyboard();
    const auto device = parseDevice(2, fakeControllerData(controller));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->index(), 2);
    EXPECT_EQ(device->name(), QStringLiteral("Keyboard"));
    EXPECT_EQ(device->vendor(), QStringLiteral("Maker"));
    EXPECT_EQ(device->ledCount(), 3);
    EXPECT_EQ(device->activeMode(), 1);
    ASSERT_TRUE(device->activeModeBytes());
    EXPECT_EQ(*device->activeModeBytes(), modeBlock(controller.modes[1]));
    ASSERT_EQ(device->colors().size(), 3);
    // A channel survives without rounding: 17 of 255 must come back as exactly that fraction.
    EXPECT_EQ(device->colors()[2].redF(), 17 / 255.0f);
    EXPECT_EQ(device->colors()[2].alpha(), 255);

    // Stored colours go back exactly as they came.
    const QByteArray leds = app::openrgb::updateLedsPayload(device->colors());
    // Skips the size and the count; the twelve bytes left are three colours of four bytes, the
    // last being 17, 128, 254 as 11 80 fe.
    EXPECT_EQ(leds.mid(6), QByteArray("\0\0\0\0\xff\xff\xff\0\x11\x80\xfe\0", 12));
}

// Tries each shorter length from zero up, so no field at the end may be treated as optional. The
// full data at the end shows that the refusals come from the cut alone.
TEST(OpenRgbDevice, DataCutAtAnyLengthGivesNoDevice)
{
    const QByteArray full = fakeControllerData(keyboard());
    for (qsizetype length = 0; length < full.size(); ++length)
        EXPECT_FALSE(parseDevice(0, full.left(length))) << "cut at " << length;
    EXPECT_TRUE(parseDevice(0, full));
}

TEST(OpenRgbDevice, NamesAnEmptyControllerByIndexAndReadsTextLeniently)
{
    FakeRgbController unnamed = keyboard();
    unnamed.name = "";
    const auto device = parseDevice(3, fakeControllerData(unnamed));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->name(), QStringLiteral("RGB-Gerät 3"));

    FakeRgbController odd = keyboard();
    // An invalid byte becomes U+FFFD, and a zero inside the text is dropped without ending it, so
    // "board" is kept. A vendor made only of zeros ends up empty and, unlike the name, gets no
    // substitute.
    odd.name = QByteArray("Ke\xffy\0board", 10);
    odd.vendor = QByteArray("\0\0", 2);
    const auto lenient = parseDevice(0, fakeControllerData(odd));
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->name(), QStringLiteral("Ke\uFFFDyboard"));
    EXPECT_EQ(lenient->vendor(), QString());
}

// With two modes, 2 is the first index past the end. The reported number is kept as it came and
// the device remains usable; only the block is missing.
TEST(OpenRgbDevice, ActiveModeOutsideTheModesHasNoBlock)
{
    for (qint32 active : {-1, 2, 70000}) {
        FakeRgbController controller = keyboard();
        controller.activeMode = active;
        const auto device = parseDevice(0, fakeControllerData(controller));
        ASSERT_TRUE(device);
        EXPECT_EQ(device->activeMode(), active);
        EXPECT_FALSE(device->activeModeBytes()) << active;
    }
}

TEST(OpenRgbDevice, KeepsNoMoreColoursThanAFrameSendsAndNoHugeModeBlock)
{
    FakeRgbController fat = keyboard();
    // No LEDs but 65535 colours, the most a 16-bit count can hold: the limit on stored colours
    // must work without help from the LED count.
    fat.ledCount = 0;
    fat.colors.clear();
    for (int i = 0; i < 65535; ++i)
        fat.colors.append(qRgb(i & 0xff, (i >> 8) & 0xff, 7));
    fat.modes[1].colors = fat.colors; // the active mode's block: some 256 KB
    const auto device = parseDevice(0, fakeControllerData(fat));
    ASSERT_TRUE(device.has_value());
    ASSERT_EQ(device->colors().size(), app::openrgb::kMaxLedColors);
    // Red holds the low byte of a colour's position, which shows that colours are kept from the
    // front. With a limit of 2048 the last one is 2047 and gives 255, while the list's own last,
    // 65534, would give 254.
    EXPECT_EQ(device->colors().last().red(), (app::openrgb::kMaxLedColors - 1) & 0xff);
    EXPECT_EQ(device->activeMode(), 1);
    EXPECT_FALSE(device->activeModeBytes().has_value());

    // A usual mode block is kept whole.
    const auto usual = parseDevice(0, fakeControllerData(keyboard()));
    ASSERT_TRUE(usual.has_value());
    EXPECT_EQ(usual->activeModeBytes(), modeBlock(keyboard().modes[1]));
}

TEST(OpenRgbPackets, SpellTheSevenPayloads)
{
    using namespace app::openrgb;
    // The header is the magic, the device index, the packet id and the payload size, the numbers
    // as four little-endian bytes: 1050 is 0x041a, hence 1a 04 00 00. With two payload bytes that
    // makes 18.
    EXPECT_EQ(encodePacket(7, 1050, "ab"), QByteArray("ORGB\x07\0\0\0\x1a\x04\0\0\x02\0\0\0ab", 18));
    EXPECT_EQ(clientNamePayload(), QByteArray("Zorvik's Music Player\0", 22));
    EXPECT_EQ(protocolVersionPayload(), QByteArray("\x01\0\0\0", 4));
    EXPECT_EQ(controllerDataPayload(), QByteArray("\x01\0\0\0", 4));
    EXPECT_TRUE(controllerCountPayload().isEmpty());
    EXPECT_TRUE(customModePayload().isEmpty());
    // The size counts itself: 4 for the size, 4 for the mode and 3 for the block make 11. The mode
    // is signed, so -2 becomes fe ff ff ff.
    EXPECT_EQ(updateModePayload(-2, "xyz"), QByteArray("\x0b\0\0\0\xfe\xff\xff\xffxyz", 11));

    struct Case {
        qsizetype given;
        int sent;
    };
    // An empty list is still sent as one colour, four zero bytes, for a payload of 10; 3000
    // colours are cut to 2048, for 8198.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2048, 2048}, Case{3000, 2048}}) {
        const QByteArray payload = updateLedsPayload(QList<QColor>(c.given, QColor(9, 8, 7)));
        ASSERT_EQ(payload.size(), 4 * c.sent + 6) << c.given;
        EXPECT_EQ(qFromLittleEndian<quint32>(payload.constData()), quint32(4 * c.sent + 6));
        EXPECT_EQ(qFromLittleEndian<quint16>(payload.constData() + 4), c.sent);
        const QByteArray first = c.given > 0 ? QByteArray("\x09\x08\x07\0", 4) : QByteArray(4, '\0');
        EXPECT_EQ(payload.mid(6, 4), first);
    }
}
