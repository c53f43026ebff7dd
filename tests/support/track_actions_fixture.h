/*
 * Makes ID3 tags and pictures as bytes in memory, writes them to files and parses them back, and
 * drives the row menu of the track table. A test puts the output of id3v23 in front of toneAudio,
 * stores it with writeAll and later hands the bytes of readAll to frames. The fixture adds the
 * user's side: rightClick opens the menu of a row, choose triggers an entry by its data, and snack
 * bar texts collect in snacks_. SetUp makes no table, so table() must be called before rightClick
 * or rowOf.
 */
#pragma once

// The track table fixture with what the tests of the track actions share: writable copies of
// the audio fixtures, ID3v2.3 tags made by hand and read back, and the menu of a right click.
#include "library/library_state.h"
#include "playback/playback_state.h"
#include "shell/sync_page_state.h"
#include "support/audio_fixtures.h"
#include "support/test_support.h"
#include "support/track_builder.h"
#include "support/track_table_fixture.h"
#include "support/ui_test_support.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QMenu>

#include <utility>

namespace testing_support {

// A file that can't be opened gives the same empty array as an empty file.
inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
// failure itself.
inline void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray bigEndian(quint32 value)
{
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

// Seven bits go into each byte and the top bit stays clear: 257 is 2 * 128 + 1 and becomes 00 00
// 02 01. Only values below 2^28 fit.
inline QByteArray syncSafe(quint32 value)
{
    const char bytes[] = {char((value >> 21) & 0x7f), char((value >> 14) & 0x7f), char((value >> 7) & 0x7f),
                          char(value & 0x7f)};
    return QByteArray(bytes, 4);
}

// An ID3v2.3 tag of these frames.
inline QByteArray id3v23(const QList<std::pair<QByteArray, QByteArray>>& frames)
{
    QByteArray body;
    // A 2.3 frame has a plain big-endian size that counts the content alone, then two flag bytes.
    for (const auto& [id, content] : frames)
        body += id + bigEndian(quint32(content.size())) + QByteArray(2, '\0') + content;
    // The explicit length 6 keeps the zero bytes, at which the literal would otherwise end.
    return QByteArray("ID3\x03\x00\x00", 6) + syncSafe(quint32(body.size())) + body;
}

// The frames of an ID3v2.3 or 2.4 tag, by id.
inline QMap<QByteArray, QByteArray> frames(const QByteArray& file)
{
    QMap<QByteArray, QByteArray> found;
    if (!file.startsWith("ID3"))
        return found;
    const int version = file[3];
    const auto size = [&](qsizetype at, bool safe) {
        quint32 v = 0;
        for (int i = 0; i < 4; ++i)
            v = safe ? (v << 7) | (quint8(file[at + i]) & 0x7f) : (v << 8) | quint8(file[at + i]);
        return qsizetype(v);
    };
    const qsizetype end = 10 + size(6, true);
    // A zero byte where an id should start is padding, so the frames end there.
    for (qsizetype at = 10; at + 10 <= end && file[at] != '\0';) {
        // Only version 2.4 stores frame sizes sync-safe: 200 is 00 00 00 C8 in 2.3 but 00 00 01 48
        // in 2.4.
        const qsizetype length = size(at + 4, version == 4);
        // Of several frames with one id, only the last is kept.
        found.insert(file.mid(at, 4), file.mid(at + 10, length));
        at += 10 + length;
    }
    return found;
}

// The tone MP3 without its own tag, so a test can put its tag in front.
inline QByteArray toneAudio()
{
    const QByteArray tone = readAll(testing_support::audioFixtures().tone(QStringLiteral("mp3")));
    if (!tone.startsWith("ID3"))
        return tone;
    quint32 v = 0;
    for (int i = 6; i < 10; ++i)
        v = (v << 7) | (quint8(tone[i]) & 0x7f);
    return tone.mid(10 + v);
}

inline QByteArray png(const QColor& color)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline QByteArray apic(const QColor& color)
{
    // The length counts the zeros: encoding 1, MIME type 9 and its end 1, picture type 1, empty
    // description 1, together 13.
    return QByteArray("\0image/png\0\x03\0", 13) + png(color);
}

// Entries a and b with a separator between them give "a,|,b", so one comparison checks both
// content and order.
inline QString keysOf(QMenu* menu)
{
    QStringList keys;
    for (QAction* action : menu->actions())
        keys << (action->isSeparator() ? QStringLiteral("|") : action->data().toString());
    return keys.join(u',');
}

inline QStringList titlesOf(const QList<app::DesktopLibraryTrack>& tracks)
{
    QStringList titles;
    for (const app::DesktopLibraryTrack& t : tracks)
        titles << t.title();
    return titles;
}

class TrackActionsFixture : public TrackTableFixture {
protected:
    void SetUp() override
    {
        TrackTableFixture::SetUp();
        QObject::connect(page_.get(), &app::SyncPageState::snackBarRequested, page_.get(),
                         [this](const QString& text) { snacks_ << text; });
        folder_ = testing_support::makeTempFolder();
    }
    QMenu* rightClick(int row)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, rowPoint(row), viewport()->mapToGlobal(rowPoint(row)));
        QApplication::sendEvent(viewport(), &event);
        return testing_support::waitForMenu();
    }
    // Paths are compared because the table's sorting may place a track elsewhere than in the list
    // it was given.
    int rowOf(const app::DesktopLibraryTrack& track)
    {
        for (qsizetype row = 0; row < table_->displayedRows().size(); ++row) {
            if (table_->displayedRows().at(row).path() == track.path())
                return int(row);
        }
        return -1;
    }
    void choose(QMenu* menu, const char* key)
    {
        QAction* action = testing_support::actionWithData(menu, QString::fromLatin1(key));
        ASSERT_NE(action, nullptr) << key;
        action->trigger();
        // Triggering an action from code does not close the popup, and waitForMenu would find it
        // again.
        menu->hide();
    }
    // A copy of a fixture file in the test's folder, so it may be written.
    QString copy(const QString& format, const QString& name)
    {
        const QString path = folder_ + u'/' + name;
        // QFile::copy never overwrites, so each name can be used once per folder.
        EXPECT_TRUE(QFile::copy(testing_support::audioFixtures().tone(format), path));
        return path;
    }
    app::PlaybackState& play() { return page_->playback(); }

    QStringList snacks_;
    QString folder_;
};


} // namespace testing_support
