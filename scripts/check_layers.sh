#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a folder above its own layer. The layers,
# bottom up; folders on one line are side by side and may not include each other. A folder is
# a top folder of src/, or a room of src/platform/.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../src"
layers=(
  "platform/system platform/address toolkit"
  "platform/icmp platform/names"
  "net settings"
  "tracing lookup"
  "window"
  "app"
)
declare -A level
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do level[$folder]=$i; done
done

# The folder that holds a path: its room of platform/, or its top folder.
folder_of() {
  case $1 in
    platform/*/*) local rest=${1#platform/}; echo "platform/${rest%%/*}" ;;
    *) echo "${1%%/*}" ;;
  esac
}

status=0
while read -r folder; do
  if [[ -z ${level[$folder]+set} ]]; then
    echo "src/$folder: folder has no layer in scripts/check_layers.sh" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    target=${include#*\"}
    target=$(folder_of "${target%\"*}")
    [[ $target == "$folder" ]] && continue
    if [[ -z ${level[$target]+set} ]] || (( level[$target] >= level[$folder] )); then
      echo "src/$file:$line: $folder includes $target, which is not below it" >&2
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "[a-z_]*/' "$folder" || true)
done < <(find . -name '*.h' -o -name '*.cpp' | sed 's#^\./##' | while read -r f; do folder_of "$f"; done | sort -u)
exit $status
