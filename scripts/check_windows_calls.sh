#!/usr/bin/env bash
# Fails when a Qt unit of app/ or host/ calls the Windows API itself or includes a Windows
# header: those calls belong in the Qt-free units of a win/ folder, which the Windows lane
# compiles and tests. A Qt unit is every file outside a win/ folder, and every file inside
# one that includes a Qt header (the thin glue). Prints the file, the line and the rule.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

headers='windows|winsock2?|ws2tcpip|ws2def|winbase|winuser|wingdi|winreg|wincrypt|dpapi|bcrypt|shellapi|shlobj|shobjidl|shlwapi|shellscalingapi|dwmapi|uxtheme|objbase|combaseapi|dbghelp|psapi|tlhelp32|mmdeviceapi|audioclient|endpointvolume|gdiplus|winternl|processthreadsapi|fileapi|handleapi|synchapi|errhandlingapi|sysinfoapi|libloaderapi|jobapi2?'
include_rule="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($headers)\\.h[>\"]"

# The calls of the units in the win/ folders and their near relatives; a call needs the
# name followed by an opening parenthesis.
calls='MoveFileExW|MoveFileW|ReplaceFileW|CreateFileW|CreateFileA|WriteFile|ReadFile|FlushFileBuffers|CloseHandle|DeleteFileW|GetFileInformationByHandle|SetFileInformationByHandle|CryptProtectData|CryptUnprotectData|BCrypt[A-Za-z]+|LocalFree|SecureZeroMemory|GetLastError|FormatMessageW|ExitProcess|TerminateProcess|CreateProcessW|CreateProcessA|ShellExecuteW|ShellExecuteExW|WaitForSingleObject|GetExitCodeProcess|OpenProcess|CreateJobObjectW|AssignProcessToJobObject|SetInformationJobObject|GetSystemDirectoryW|GetModuleFileNameW|LoadLibraryW|GetProcAddress|CaptureStackBackTrace|WSAGetLastError|WSAStartup|closesocket|ioctlsocket|SetWindowPos|MonitorFromPoint|MonitorFromWindow|GetDpiForMonitor|GetDpiForWindow|DwmSetWindowAttribute|DwmInvalidateIconicBitmaps|SendMessageW|PostMessageW|CoInitializeEx|CoCreateInstance|RegOpenKeyExW|RegGetValueW|RegQueryValueExW|AttachConsole|AllocConsole|GetStdHandle'
call_rule="(^|[^A-Za-z0-9_:.>])(::)?($calls)[[:space:]]*\\("

status=0
while IFS= read -r -d '' file; do
  in_win=false
  [[ "/$file" == */win/* ]] && in_win=true
  if $in_win && ! grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file"; then
    continue # a Qt-free unit of a win/ folder
  fi
  # Comments are no calls: the text after // is left out.
  while IFS= read -r hit; do
    echo "$file:${hit%%:*}: includes a Windows header in a Qt unit (move the call into a Qt-free unit of a win/ folder)"
    status=1
  done < <(sed 's|//.*||' "$file" | grep -nE "$include_rule" || true)
  while IFS= read -r hit; do
    echo "$file:${hit%%:*}: calls the Windows API in a Qt unit (move the call into a Qt-free unit of a win/ folder): ${hit#*:}"
    status=1
  done < <(sed 's|//.*||' "$file" | grep -nE "$call_rule" || true)
done < <(find app host -type f \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)

if ((status == 0)); then
  echo "check_windows_calls: no Qt unit calls the Windows API itself"
else
  echo "check_windows_calls: Windows calls in Qt units"
fi
exit $status
