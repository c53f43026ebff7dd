/*
 * Turns a failed file step into a German sentence, starting from an errno number, a
 * std::error_code or a Qt file device. The three ways meet in one table of errno numbers. An error
 * code is first reduced to its portable number, and a Qt file is matched by the text of its
 * reason, with Qt's own error category as the second choice. What fits nowhere still keeps the
 * system's or Qt's words in the result, so the cause is not lost.
 */
#include "core/file_error_text.h"

#include <QFileDevice>

#include <cerrno>
#include <iterator>

using namespace Qt::StringLiterals;

namespace app {

namespace {

// One row of the table: an errno number and its sentence. The text points to a literal that lives
// as long as the program, so nobody owns or frees it.
struct Known {
    int number;
    const char16_t* text;
};

// The numbers a file step meets; the first line of a number is its text.
const Known kKnown[] = {
    {ENOSPC, u"Nicht genug Speicherplatz auf dem Datenträger."},
#ifdef EDQUOT
    {EDQUOT, u"Nicht genug Speicherplatz: das Kontingent des Datenträgers ist erschöpft."},
#endif
    {EROFS, u"Der Datenträger ist schreibgeschützt."},
    {EACCES, u"Zugriff verweigert: keine Berechtigung."},
    {EPERM, u"Zugriff verweigert: der Vorgang ist nicht erlaubt."},
    {ENOENT, u"Die Datei oder der Ordner wurde nicht gefunden."},
    {EEXIST, u"Eine Datei oder ein Ordner dieses Namens ist schon vorhanden."},
    {ENOTDIR, u"Ein Teil des Pfades ist kein Ordner."},
    {EISDIR, u"Der Pfad ist ein Ordner, keine Datei."},
    {ENOTEMPTY, u"Der Ordner ist nicht leer."},
    {EXDEV, u"Die Datei kann nicht auf einen anderen Datenträger verschoben werden."},
    {EIO, u"Ein- oder Ausgabefehler des Datenträgers."},
    {EBUSY, u"Die Datei oder der Ordner wird gerade verwendet."},
    {ETXTBSY, u"Die Datei wird gerade verwendet."},
    {ENAMETOOLONG, u"Der Name der Datei ist zu lang."},
    {EMFILE, u"Zu viele offene Dateien."},
    {ENFILE, u"Zu viele offene Dateien im System."},
    {ELOOP, u"Zu viele Verknüpfungen im Pfad."},
    {EFBIG, u"Die Datei ist zu groß."},
    {EINVAL, u"Ungültiger Pfad oder ungültiger Dateiname."},
    {ENODEV, u"Das Gerät ist nicht vorhanden."},
    {ENXIO, u"Das Gerät ist nicht vorhanden."},
    {ENOMEM, u"Nicht genug Arbeitsspeicher."},
    {EAGAIN, u"Die Datei ist vorübergehend nicht verfügbar."},
    {EINTR, u"Der Vorgang wurde unterbrochen."},
};

} // namespace

QString fileErrorText(int errorNumber)
{
    for (const Known& known : kKnown) {
        if (known.number == errorNumber)
            return QString::fromUtf16(known.text);
    }
    // A number no file step should meet: said in German, the system's own words beside it.
    return u"Unerwarteter Dateifehler %1 (%2)."_s.arg(errorNumber).arg(qt_error_string(errorNumber));
}

QString fileErrorText(const std::error_code& error)
{
    // Maps a category's own number onto errno where there is a counterpart. On Windows, "access
    // denied" is system error 5 and becomes EACCES; looked up unmapped, 5 would be taken for EIO.
    const std::error_condition condition = error.default_error_condition();
    if (condition.category() == std::generic_category())
        return fileErrorText(condition.value());
    // A category without an errno counterpart speaks for itself, since its number would mean
    // something else in the table.
    return QString::fromLocal8Bit(error.message());
}

QString fileErrorText(const QFileDevice& file)
{
    // Qt reports the system's reason as its text only: the number is found again by that text.
    const QString reason = file.errorString();
    // Works because both sides are the system's message for a number, made in the same locale: a
    // reason "No such file or directory" equals the text of ENOENT and gives that row. If two
    // numbers share one text, the earlier row wins.
    for (const Known& known : kKnown) {
        if (reason == qt_error_string(known.number))
            return QString::fromUtf16(known.text);
    }
    // Reached when the reason is in none of the rows, for instance a text of Qt's own; now the
    // kind of the failed step decides.
    switch (file.error()) {
    case QFileDevice::NoError:
        // An empty text stands for "nothing failed", so callers must not show it as a reason.
        return {};
    case QFileDevice::ReadError:
        return u"Die Datei kann nicht gelesen werden."_s;
    case QFileDevice::WriteError:
        return u"Die Datei kann nicht geschrieben werden."_s;
    case QFileDevice::ResourceError:
        return u"Nicht genug Speicherplatz oder zu viele offene Dateien."_s;
    case QFileDevice::OpenError:
        return u"Die Datei kann nicht geöffnet werden."_s;
    case QFileDevice::RenameError:
        return u"Die Datei kann nicht umbenannt werden."_s;
    case QFileDevice::RemoveError:
        return u"Die Datei kann nicht entfernt werden."_s;
    case QFileDevice::CopyError:
        return u"Die Datei kann nicht kopiert werden."_s;
    case QFileDevice::PermissionsError:
        return u"Die Rechte der Datei können nicht gesetzt werden."_s;
    case QFileDevice::ResizeError:
        return u"Die Größe der Datei kann nicht geändert werden."_s;
    case QFileDevice::PositionError:
        return u"Die Datei kann an dieser Stelle nicht gelesen werden."_s;
    case QFileDevice::AbortError:
        return u"Der Dateivorgang wurde abgebrochen."_s;
    case QFileDevice::TimeOutError:
        return u"Der Dateivorgang hat zu lange gedauert."_s;
    case QFileDevice::FatalError:
    // These two name no particular step, so they leave the switch for the sentence that quotes the
    // reason.
    case QFileDevice::UnspecifiedError:
        break;
    }
    return u"Unerwarteter Dateifehler (%1)."_s.arg(reason);
}

} // namespace app
