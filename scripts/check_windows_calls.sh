#!/usr/bin/env bash
# Fails when a Qt unit of app/ or host/ calls the Windows API itself or includes a Windows
# header: those calls belong in the Qt-free units of a win/ folder, which the Windows lane
# compiles and tests. A Qt unit is every file outside a win/ folder, and every file inside
# one that includes a Qt header (the thin glue). Prints the file, the line and the rule.
#
# Usage: check_windows_calls.sh [ROOT]   (ROOT defaults to the repository; the self-test
# points it at a tree of planted files)
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
cd "$root"

# The Windows SDK's headers: the ones we know by name, and the families their names come in.
# Only bare names count (<windows.h>, "Windows.h"): our own headers are included with a folder.
headers='windows|windef|minwindef|winnt|winbase|winuser|wingdi|winreg|winerror|winioctl|winsvc|winver|winnls|wincon|winsock2?|ws2tcpip|ws2def|ws2ipdef|mswsock|iphlpapi|netioapi|wininet|winhttp|wincrypt|dpapi|bcrypt|ncrypt|wintrust|softpub|shellapi|shlobj|shlobj_core|shobjidl|shobjidl_core|shlwapi|shtypes|shellscalingapi|knownfolders|propkey|propvarutil|propsys|dwmapi|uxtheme|commctrl|commdlg|objbase|objidl|combaseapi|comdef|comip|comutil|unknwn|oleauto|ole2|olectl|wrl|atlbase|atlcomcli|initguid|guiddef|dbghelp|imagehlp|psapi|tlhelp32|mmdeviceapi|mmsystem|mmreg|audioclient|audiopolicy|endpointvolume|functiondiscoverykeys|functiondiscoverykeys_devpkey|devpkey|setupapi|cfgmgr32|powrprof|userenv|wtsapi32|lmcons|gdiplus|wincodec|d2d1|d3d11|dxgi|mfapi|mfidl|winternl|ntstatus|ntdef|versionhelpers|sdkddkver|strsafe|tchar|[a-z0-9]+api[0-9]*|[a-z0-9]+apiset'
include_rule="^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($headers)\\.h[>\"]"

# Win32 functions: every name with the W or A suffix of the wide and narrow forms
# (GetFileAttributesW, CreateFileA), and the calls without a suffix that the win/ units and
# their near relatives make. A call needs the name followed by an opening parenthesis, not
# after a member access or a qualifier of our own (x.ReadFile(, Ours::WriteFile().
suffixed='[A-Z][A-Za-z0-9]*[a-z0-9][WA]'
calls='WriteFile|ReadFile|FlushFileBuffers|CloseHandle|GetFileInformationByHandle|SetFileInformationByHandle|FindClose|CryptProtectData|CryptUnprotectData|BCrypt[A-Za-z]+|LocalFree|LocalAlloc|GlobalAlloc|GlobalFree|SecureZeroMemory|GetLastError|SetLastError|ExitProcess|TerminateProcess|WaitForSingleObject|WaitForMultipleObjects|GetExitCodeProcess|OpenProcess|GetCurrentProcess|GetCurrentProcessId|AssignProcessToJobObject|SetInformationJobObject|GetProcAddress|FreeLibrary|CaptureStackBackTrace|WSAGetLastError|WSAStartup|WSACleanup|closesocket|ioctlsocket|SetWindowPos|MonitorFromPoint|MonitorFromWindow|GetDpiForMonitor|GetDpiForWindow|DwmSetWindowAttribute|DwmInvalidateIconicBitmaps|DwmSetIconicThumbnail|DwmSetIconicLivePreviewBitmap|CoInitializeEx|CoInitialize|CoUninitialize|CoCreateInstance|CoTaskMemFree|PropVariantClear|SHGetKnownFolderPath|SHCreateItemFromParsingName|SHOpenFolderAndSelectItems|SHChangeNotify|ILCreateFromPathW|ILFree|RegCloseKey|AttachConsole|AllocConsole|FreeConsole|GetStdHandle|SetConsoleOutputCP|GetTickCount64|QueryPerformanceCounter|QueryPerformanceFrequency|SetThreadPriority|SetPriorityClass|CreateToolhelp32Snapshot|DuplicateHandle|CreatePipe|PeekNamedPipe|ReleaseMutex|SetEvent|ResetEvent|HeapAlloc|HeapFree|VirtualAlloc|VirtualFree|ShowWindow|SetForegroundWindow|GetForegroundWindow|FlashWindowEx|EnumWindows|DestroyIcon|DeleteObject|ReleaseDC|GetDC'
call_rule="(^|[^A-Za-z0-9_:.>])(::)?($suffixed|$calls)[[:space:]]*\\("

# The glue lines a Qt unit may hold: scripts/windows_calls_allowed.txt, one "file:text of the
# line" each (leading blanks left out), a comment line with the reason above it.
allowed=()
if [[ -f scripts/windows_calls_allowed.txt ]]; then
  while IFS= read -r entry; do
    [[ -z "$entry" || "$entry" == \#* ]] || allowed+=("$entry")
  done < scripts/windows_calls_allowed.txt
fi

is_allowed() {
  local file=$1 line=$2 entry
  line=${line#"${line%%[![:space:]]*}"}
  for entry in "${allowed[@]+"${allowed[@]}"}"; do
    [[ "$entry" == "$file:$line" ]] && return 0
  done
  return 1
}

status=0
report() {
  local file=$1 hit=$2 rule=$3
  is_allowed "$file" "${hit#*:}" && return 0
  echo "$file:${hit%%:*}: $rule (move the call into a Qt-free unit of a win/ folder): ${hit#*:}"
  status=1
}

while IFS= read -r -d '' file; do
  if [[ "/$file" == */win/* ]] && ! grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file"; then
    continue # a Qt-free unit of a win/ folder
  fi
  # Comments are no calls: the text after // is left out.
  while IFS= read -r hit; do
    report "$file" "$hit" "includes a Windows header in a Qt unit"
  done < <(sed 's|//.*||' "$file" | grep -niE "$include_rule" || true)
  while IFS= read -r hit; do
    report "$file" "$hit" "calls the Windows API in a Qt unit"
  done < <(sed 's|//.*||' "$file" | grep -nE "$call_rule" || true)
done < <(find app host -type f \( -name '*.cpp' -o -name '*.h' \) -print0 2>/dev/null | sort -z)

if ((status == 0)); then
  echo "check_windows_calls: no Qt unit calls the Windows API itself"
else
  echo "check_windows_calls: Windows calls in Qt units"
fi
exit $status
