#pragma once

#include <string>

namespace updater::win {

// The text with each single quote doubled, so that it can stand between single quotes in a
// PowerShell script. PowerShell ends such a string at U+2018, U+2019, U+201A and U+201B
// too, so those are doubled as well (a folder such as "Zorvik’s Musik").
std::wstring quotePowerShellLiteral(const std::wstring& text);

// Windows PowerShell in the system folder, or "powershell.exe" for the search when the
// system folder cannot be read.
std::wstring powerShellExecutablePath();

// The user's temporary folder joined with "zorviks_sync_update_" and this run's tag (process
// id and milliseconds since boot): the script is this with ".ps1", the log with ".log".
// Empty when the temporary folder cannot be read.
std::wstring runFileStem();

// Writes the script that unpacks the package into the staging folder, runs it with
// PowerShell hidden and waits for it without a limit; the script file is removed afterwards.
// The script writes the log only when it fails. True when it ended with exit code 0.
bool runUnpackScript(const std::wstring& package, const std::wstring& staging, const std::wstring& stem);

} // namespace updater::win
