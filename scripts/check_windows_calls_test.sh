#!/usr/bin/env bash
# Self-test of check_windows_calls.sh: plants Qt units and win/ units in a scratch tree and
# checks that exactly the planted Windows calls and headers are named.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/app/core/platform/win" "$tree/host/win" "$tree/scripts"

plant() { printf '%s\n' "${@:2}" > "$tree/$1"; }
plant app/core/attributes.cpp '#include <QString>' 'bool gone(const wchar_t* p)' '{' \
  '    return ::GetFileAttributesW(p) == 0;' '}'
plant app/core/folders.cpp '#include "core/folders.h"' '' 'void music()' '{' \
  '    SHGetKnownFolderPath(FOLDERID_Music, 0, nullptr, &path);' '    CreateFileA ("x", 0);' '}'
plant app/core/headers.h '#pragma once' '#include <Windows.h>' '#  include <shlobj_core.h>' \
  '#include "processthreadsapi.h"'
plant app/core/fine.cpp '#include "core/platform/win/windows_files.h"' '#include <sys/stat.h>' \
  '// GetFileAttributesW( named in a comment' 'void f() {' '    player.ReadFile(x);' \
  '    Ours::WriteFile(x);' '    runA (1); dataW(2); QStringLiteral("x");' '}'
plant app/core/platform/win/windows_files.cpp '#include <windows.h>' \
  'bool moved() { return MoveFileExW(a, b, MOVEFILE_REPLACE_EXISTING) != 0; }'
plant host/win/glue.cpp '#include <QWidget>' '#include "native_window.h"' \
  'void place(HWND w) { SetWindowPos(w, nullptr, 0, 0, 1, 1, 0); }' \
  'void keep(HWND w) { GetDpiForWindow(w); }'
plant scripts/windows_calls_allowed.txt '# the DPI of the window, a reason' \
  'host/win/glue.cpp:void keep(HWND w) { GetDpiForWindow(w); }'

expected='app/core/attributes.cpp:4
app/core/folders.cpp:5
app/core/folders.cpp:6
app/core/headers.h:2
app/core/headers.h:3
app/core/headers.h:4
host/win/glue.cpp:3'

status=0
output=$(bash "$here/check_windows_calls.sh" "$tree") && status=0 || status=$?
found=$(grep -oE '^[^:]+:[0-9]+' <<<"$output" | sort -u || true)
if ((status == 0)) || [[ "$found" != "$expected" ]]; then
  echo "check_windows_calls self-test failed (exit $status)"
  echo "expected:"; echo "$expected"
  echo "found:"; echo "$found"
  echo "output:"; echo "$output"
  exit 1
fi
echo "check_windows_calls self-test: the planted calls and headers are named, nothing else"
