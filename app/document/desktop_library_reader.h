#pragma once

#include "app_export.h"

#include "document/desktop_library_data.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace app {

// Reads the library document from the bytes of its file.
//
// A tree of a large library's JSON text is several times its size, and the allocator keeps
// the freed nodes long after the load. So the track list is read straight from the text into
// the tracks, with each repeated text (folder, artist, album, genre, ...) stored once, and only
// the rest of the document, without the tracks, goes through Qt's reader. Text that the
// streaming reader refuses (damaged, or one of the rare forms it leaves to Qt) is read whole
// through Qt's reader: both ways give the same document and the same error.
class APP_EXPORT DesktopLibraryReader {
public:
    struct Result {
        DesktopLibraryData document;
        // Empty when the bytes held a document.
        QString error;
        bool ok() const { return error.isEmpty(); }
    };

    static Result read(const QByteArray& bytes);
    // Through Qt's reader and the record readers over the whole tree.
    static Result readThroughTree(const QByteArray& bytes);
    // Only the streaming way: none where it leaves the text to Qt's reader.
    static std::optional<Result> readStreaming(const QByteArray& bytes);
};

} // namespace app
