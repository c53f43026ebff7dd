#!/usr/bin/env bash
# Fails when an #include "…" under app/, host/, updater/, tests/ or bench/ runs against LAYERS:
# prints the file, the line and the rule it breaks.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

declare -A folder_of allowed_of
layers=()
page_state_files=()
while read -r name rest; do
  [[ -z "$name" || "$name" == \#* ]] && continue
  read -r -a words <<<"$rest"
  if [[ "$name" == page-state ]]; then
    page_state_files=("${words[@]}")
    continue
  fi
  layers+=("$name")
  folder_of[$name]=${words[0]}
  allowed=" $name "
  for word in "${words[@]:1}"; do [[ "$word" == - ]] || allowed+="$word "; done
  allowed_of[$name]=$allowed
done <LAYERS

# Sets `layer` to the layer a path (relative to the root) lies in; the longest matching
# folder wins (a nested folder is not its parent). With a second argument, the page
# state's files count as themselves (what a test includes), not as the shell.
layer_of() {
  local path=$1 best="" best_len=0 name folder file
  if [[ $# -eq 2 ]]; then
    for file in "${page_state_files[@]}"; do
      [[ "$path" == "$file" ]] && { layer=page-state; return; }
    done
  fi
  for name in "${layers[@]}"; do
    folder=${folder_of[$name]}
    if [[ "$path" == "$folder/"* && ${#folder} -gt $best_len ]]; then
      best=$name best_len=${#folder}
    fi
  done
  layer=$best
}

failures=0
while IFS= read -r -d '' file; do
  case "$file" in
    app/*) layer_of "$file"; from=$layer; extra="" ;;
    host/*) from=host; extra="" ;;
    updater/*) from=updater; extra="" ;;
    tests/support/* | bench/*) continue ;;
    tests/*)
      layer_of "app/${file#tests/}"
      [[ -z "$layer" ]] && layer_of "${file#tests/}"
      from=$layer
      extra=" page-state support "
      ;;
    *) continue ;;
  esac
  [[ -z "$from" ]] && { echo "$file: lies in no layer of LAYERS"; failures=$((failures + 1)); continue; }
  line_no=0
  while IFS= read -r line; do
    line_no=$((line_no + 1))
    [[ "$line" =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    target=${BASH_REMATCH[1]}
    case "$target" in
      app_export.h) continue ;;
      support/*) to=support ;;
      updater/*) to=updater ;;
      */*) if [[ -n "$extra" ]]; then layer_of "app/$target" as-test; else layer_of "app/$target"; fi; to=$layer ;;
      *) continue ;; # a file beside this one
    esac
    [[ -z "$to" ]] && continue
    if [[ "${allowed_of[$from]}$extra" != *" $to "* ]]; then
      echo "$file:$line_no: includes \"$target\" ($to), but $from may include only:${allowed_of[$from]}${extra}"
      failures=$((failures + 1))
    fi
  done <"$file"
done < <(find app host updater tests bench -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((failures)); then
  echo "check_layers: $failures include(s) against LAYERS"
  exit 1
fi
echo "check_layers: every include follows LAYERS"
