#pragma once

#include "product_identity.h"

// The updater's own texts (UTF-8). The captions carry the product name with an en dash.
namespace updater::texts {

inline constexpr const char* errorCaption = ZORVIK_PRODUCT_NAME " \u2013 Update";
inline constexpr const char* successCaption = ZORVIK_PRODUCT_NAME " \u2013 Update abgeschlossen";

inline constexpr const char* incomplete = "Die Update-Dateien sind unvollst\u00e4ndig.";
inline constexpr const char* notFound = "Die Update-Datei oder der Programmordner wurde nicht gefunden.";
// Followed by one line break and the log path.
inline constexpr const char* installFailed =
    "Das Update konnte nicht installiert werden. Die vorhandene App wurde nicht entfernt. Details wurden "
    "gespeichert unter:";
inline constexpr const char* installed =
    "Das Update wurde erfolgreich installiert. Deine Ger\u00e4teprofile und lokalen Daten wurden nicht "
    "ver\u00e4ndert.\n\nM\u00f6chtest du " ZORVIK_PRODUCT_NAME " jetzt starten?";
inline constexpr const char* unexpected = "Beim Installieren des Updates ist ein unerwarteter Fehler aufgetreten.";

} // namespace updater::texts
