#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a folder above its own layer. The layers,
# bottom up; folders on one line are side by side and may not include each other.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../src"
layers=(
  "platform toolkit"
  "net settings"
  "tracing lookup"
  "window"
  "app"
)
declare -A level
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do level[$folder]=$i; done
done

status=0
for folder in */; do
  folder=${folder%/}
  if [[ -z ${level[$folder]+set} ]]; then
    echo "src/$folder: folder has no layer in scripts/check_layers.sh" >&2
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    target=${include#*\"}
    target=${target%%/*}
    [[ $target == "$folder" ]] && continue
    if [[ -z ${level[$target]+set} ]] || (( level[$target] >= level[$folder] )); then
      echo "src/$file:$line: $folder includes $target, which is not below it" >&2
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "[a-z_]*/' "$folder" || true)
done
exit $status
