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

// Writes the install script to the temporary folder, runs it with PowerShell hidden and
// waits for it without a limit; the script file is removed afterwards. The log path is set
// before anything is written (it stays empty when the temporary folder cannot be read); the
// script writes the log only when it fails. True when the script ended with exit code 0.
bool runInstallScript(const std::wstring& package, const std::wstring& target, std::wstring& logPath);

} // namespace updater::win
