/*
 * Holds the streaming reader of the library document to the results of the reader that goes
 * through Qt's JSON tree. The table test reads each JSON text three times: readThroughTree gives
 * the reference, read() must match it in error, document and written bytes, and readStreaming
 * either matches it as well or returns nothing. The table also records which of the two happens,
 * so a form of input that changes sides fails the test. The other test looks at memory: equal
 * texts of tracks must share one string buffer.
 */
#include "document/desktop_library_reader.h"

#include <gtest/gtest.h>

using app::DesktopLibraryReader;

namespace {

// A document around the given track list, with members before and after it.
QByteArray documentWith(const QByteArray& tracks)
{
    // Two cases of the table depend on this exact text. The part before the list is 44 bytes long,
    // so a cut to 60 bytes leaves 16 bytes of the list and ends inside the first path, before its
    // closing quote. Another case replaces "lastPageIndex":7; spelled differently here, nothing
    // would be replaced and the document would stay valid. The blank folder, the view keys b
    // before a and the path key with backslashes test the members outside the track list.
    return R"({"sourceFolders":["D:\\Musik"," "],"tracks":)" + tracks
        + R"(,"playlists":[{"id":"1","name":"Liste","trackPaths":["D:\\Musik\\a.mp3"]}],)"
          R"("viewSettings":{"library:all":{"sortKey":"artist"},"b":{},"a":{}},)"
          R"("listeningEvents":[{"id":"1-1","path":"D:\\Musik\\a.mp3","occurredAtIso":"2025-06-01T10:00:00.000Z",)"
          R"("listenedMs":1000,"kind":"play"}],)"
          R"("lastPlayedAtIso":{"D:\\Musik\\A.mp3":"2025-06-01T10:00:00.000Z","c:/x.mp3":"2025-01-01"},"lastPageIndex":7})";
}

} // namespace

// The streams flag is false for damaged documents, but also for some that Qt's reader accepts,
// such as one with "bpm":.5 in a track. In both situations read() must still give the tree
// reader's result, so a new case needs the flag as well as the text.
TEST(DesktopLibraryReader, StreamingReadGivesWhatTheTreeReaderGives)
{
    const struct {
        const char* name;
        QByteArray json;
        bool streams; // read without Qt's reader
    } cases[] = {
        {"full tracks",
         documentWith(R"([{"path":"D:\\Musik\\Nena\\01 - 99 Luftballons.mp3","sourceFolder":"D:\\Musik",)"
                      R"("fileName":"01 - 99 Luftballons.mp3","title":"99 Luftballons","artist":"Nena","album":"Nena",)"
                      R"("genre":"Pop","composer":"Karges","publisher":"CBS","producer":"Reinhold Heil","year":"1983",)"
                      R"("addedAtIso":"2024-03-01T12:34:56.789Z","playCount":12,"rating":5,"bpm":96.5,)"
                      R"("bitrateKbps":320,"durationMs":233000,"playbackStartMs":1500,"playbackEndMs":null,)"
                      R"("sizeBytes":7340032,"coverPath":"C:\\covers\\1.jpg","metadataFieldsIndexed":true},)"
                      R"({"path":"D:\\Musik\\Nena\\02.mp3","sourceFolder":"D:\\Musik","artist":"Nena","album":"Nena"}])"),
         true},
        {"only paths and missing fields", documentWith(R"([{"path":"/a.mp3"},{"path":"b.flac","title":null}])"), true},
        {"no path, empty path, null path, path of another type",
         documentWith(R"([{},{"path":""},{"path":null,"title":"x"},{"path":42},{"path":true},{"path":[1,"a"]}])"),
         true},
        {"entries that are no objects", documentWith(R"(["/a.mp3",5,null,true,[{"path":"/b.mp3"}],{"path":"/c.mp3"}])"), true},
        {"values of other types",
         documentWith(R"([{"path":"/a.mp3","playCount":"12","rating":"7.5","sizeBytes":true,"durationMs":"185000",)"
                      R"("bitrateKbps":"abc","bpm":"128.5","metadataFieldsIndexed":"true","year":1999,)"
                      R"("title":{"z":1,"a":[2.5,null]},"artist":false,"album":12.25,"genre":[],"composer":{}},)"
                      R"({"path":"/b.mp3","playCount":12.5,"rating":-3,"bpm":120,"durationMs":1.5e3,"sizeBytes":"-0",)"
                      R"("playbackStartMs":" 5","playbackEndMs":"+7","metadataFieldsIndexed":1,"fileName":""}])"),
         true},
        {"huge and odd numbers",
         documentWith(R"([{"path":"/a.mp3","playCount":12345678901234567890,"sizeBytes":9223372036854775807,)"
                      R"("durationMs":-9223372036854775808,"bitrateKbps":-9223372036854775809,"rating":1e300,)"
                      R"("bpm":-0.0,"playbackStartMs":1E2,"playbackEndMs":9.2233720368547758e18,"year":1e21,)"
                      R"("composer":0.1,"publisher":1e-7,"producer":-0}])"),
         true},
        {"escapes, surrogate pairs, lone surrogates, raw control characters",
         documentWith("[{\"path\":\"D:\\\\M\\u00fcsik\\\\\\ud83c\\udfb5 \\\"live\\\"\\/x.mp3\",\"title\":\"\\uD800 "
                      "\\uDFFF\",\"artist\":\"tab\there\\t\\n\\r\\b\\f\",\"album\":\"Gr\xC3\xBC\xC3\x9F" "e "
                      "\xF0\x9F\x8E\xB5\",\"genre\":\"\\u0000\",\"year\":\"x\xEF\xBB\xBF\"}]"),
         true},
        {"equal keys in a track: the last counts",
         documentWith(R"([{"path":"/a.mp3","artist":"Erster","artist":"Zweiter","playCount":1,"playCount":null,)"
                      R"("title":"t","path":"/b.mp3"}])"),
         true},
        {"keys with escapes and unknown keys",
         documentWith(R"([{"p\u0061th":"/a.mp3","ARTIST":"x","extra":{"deep":[[{"path":"/no.mp3"}]]},"artist\u0000":"y",)"
                      R"("album":"A"}])"),
         true},
        {"keys out of order", documentWith(R"([{"rating":2,"album":"A","path":"/a.mp3","artist":"B","sourceFolder":"/"}])"),
         true},
        {"an empty track list", documentWith("[]"), true},
        {"no track list", R"({"sourceFolders":["/m"],"lastPageIndex":3})", true},
        {"the empty document", "{}", true},
        {"a byte order mark and white space", "\xEF\xBB\xBF \n{ \"tracks\" : [ { \"path\" : \"/a.mp3\" } ] }\r\n", true},
        {"two track lists: the last counts", R"({"tracks":[{"path":"/a.mp3"}],"sourceFolders":[],"tracks":[{"path":"/b.mp3"}]})",
         true},
        {"a track list after one of another type", R"({"tracks":5,"tracks":[{"path":"/b.mp3"}]})", true},
        {"a track list named with an escape", R"({"tr\u0061cks":[{"path":"/a.mp3"}]})", true},
        // Left to Qt's reader: forms the streaming reader does not judge itself.
        {"a null track list", R"({"tracks":null,"lastPageIndex":3})", false},
        {"a track list of another type", R"({"tracks":{"path":"/a.mp3"}})", false},
        {"a number Qt reads and the streaming reader leaves to it", documentWith(R"([{"path":"/a.mp3","bpm":.5}])"), false},
        {"an unknown escape", documentWith(R"([{"path":"/a\q.mp3"}])"), false},
        {"a text that begins with a byte order mark", documentWith("[{\"path\":\"\xEF\xBB\xBF/a.mp3\"}]"), false},
        {"a key that begins with a byte order mark", documentWith("[{\"\xEF\xBB\xBFpath\":\"/a.mp3\"}]"), false},
        {"a wrong type after the track list",
         documentWith(R"([{"path":"/a.mp3"}])").replace("\"lastPageIndex\":7", "\"lastPlayedAtIso\":5"), false},
        {"a wrong type before the track list", R"({"sourceFolders":"x","tracks":[{"path":"/a.mp3"}]})", false},
        {"a wrong type and a damaged track", R"({"sourceFolders":"x","tracks":[{"path":"/a.mp3)", false},
        // Damaged documents: the error of Qt's reader.
        {"invalid UTF-8 in a track", documentWith("[{\"path\":\"/a\xC3.mp3\"}]"), false},
        {"an encoded surrogate in a track", documentWith("[{\"path\":\"/a\xED\xA0\x80.mp3\"}]"), false},
        {"a real too large", documentWith(R"([{"path":"/a.mp3","bpm":1e400}])"), false},
        {"a real too small", documentWith(R"([{"path":"/a.mp3","bpm":1e-400}])"), false},
        {"a missing comma in a track", documentWith(R"([{"path":"/a.mp3" "title":"x"}])"), false},
        {"a comma too many in the list", documentWith(R"([{"path":"/a.mp3"},])"), false},
        {"a bracket too many in the list", R"({"tracks":[{"path":"/a.mp3"}]],"lastPageIndex":3})", false},
        {"a cut file", documentWith(R"([{"path":"/a.mp3"},{"path":"/b)").left(60), false},
        {"garbage after the document", documentWith("[]") + " x", false},
        {"a list instead of an object", R"([{"path":"/a.mp3"}])", false},
        {"an empty file", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference for the checks below: what the tree reader returns, error text included,
        // is what the other two have to return.
        const DesktopLibraryReader::Result tree = DesktopLibraryReader::readThroughTree(c.json);
        const DesktopLibraryReader::Result read = DesktopLibraryReader::read(c.json);
        EXPECT_EQ(read.error.toStdString(), tree.error.toStdString());
        // Tells only that the documents differ; the comparison of the written text below shows
        // where.
        EXPECT_TRUE(read.document == tree.document);
        // The written form shows every difference, down to the sign of a zero.
        EXPECT_EQ(read.document.toJsonBytes().toStdString(), tree.document.toJsonBytes().toStdString());
        // Called directly, because read() gives the same result whether it streamed or went
        // through Qt's reader. Only the presence of a value here tells which way a text can take.
        const std::optional<DesktopLibraryReader::Result> streamed = DesktopLibraryReader::readStreaming(c.json);
        EXPECT_EQ(streamed.has_value(), c.streams);
        // A result that is present is a complete answer and must match on its own. An absent one
        // is no failure, only the sign that Qt's reader has to do the work.
        if (streamed) {
            EXPECT_EQ(streamed->error.toStdString(), tree.error.toStdString());
            EXPECT_EQ(streamed->document.toJsonBytes().toStdString(), tree.document.toJsonBytes().toStdString());
        }
    }
}

// Equal constData pointers mean that two QStrings use the same implicitly shared buffer, which a
// comparison of the texts could not show. The sharing reaches across tracks and across fields:
// "Nena" is the artist of both tracks and also the album of the first.
TEST(DesktopLibraryReader, RepeatedTextsOfTracksShareOneString)
{
    const QByteArray json = documentWith(
        R"([{"path":"/m/a.mp3","sourceFolder":"/m","artist":"Nena","album":"Nena","title":"Nena"},)"
        R"({"path":"/m/b.mp3","sourceFolder":"/m","artist":"Nena","album":"Fragezeichen","title":"Nena"}])");
    // The test stops if nothing was streamed, since the sharing is checked on the streaming
    // reader's own tracks and not on those of the tree reader.
    const auto streamed = DesktopLibraryReader::readStreaming(json);
    ASSERT_TRUE(streamed);
    const auto& tracks = streamed->document.tracks;
    ASSERT_EQ(tracks.size(), 2);
    EXPECT_EQ(tracks[0].sourceFolder().constData(), tracks[1].sourceFolder().constData());
    EXPECT_EQ(tracks[0].artist().constData(), tracks[1].artist().constData());
    EXPECT_EQ(tracks[0].artist().constData(), tracks[0].album().constData());
    // Sharing must not mix up texts: the second album differs from the first and keeps its own
    // value.
    EXPECT_EQ(tracks[1].album(), QStringLiteral("Fragezeichen"));
}
