#!/usr/bin/env bash
# Fails when the folders under src/ stop reading bottom-up:
#  - a file includes a header of a folder above its own layer, or beside it;
#  - the files of one folder include each other in a cycle (a .h/.cpp pair is one node, named by
#    its stem), so that neither half can be understood or split off without the other;
#  - a folder's CMakeLists.txt links an ipdns_* library of a folder that its files do not
#    include, or does not link one that they do, so that the linker and the includes disagree.
# A folder is a top folder of src/, or a room of src/platform/; its library is ipdns_<last part
# of its name> (src/app/ builds executables, whose links are read all the same).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../src"
# The layers, bottom up; folders on one line are side by side and may not include each other.
layers=(
  "platform/system platform/address toolkit"
  "platform/icmp platform/names platform/owners"
  "net settings"
  "tracing lookup"
  "watch"
  "window"
  "app"
)
declare -A level
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do level[$folder]=$i; done
done

# The folder that holds a path, in REPLY: its room of platform/, or its top folder.
folder_of() {
  case $1 in
    platform/*/*) local rest=${1#platform/}; REPLY="platform/${rest%%/*}" ;;
    *) REPLY=${1%%/*} ;;
  esac
}

# The ipdns_* libraries that the target_link_libraries calls of a CMakeLists.txt name, the
# target itself left out, one a line. The project writes each call as
# `target_link_libraries(target [PUBLIC|PRIVATE|INTERFACE] item...)`, over one or more lines.
linked_libraries() {
  tr '\n' ' ' <"$1" | grep -o 'target_link_libraries([^)]*)' |
    sed -E 's/^target_link_libraries\( *[^ )]+//' | grep -o 'ipdns_[a-z_]*' | sort -u || true
}

status=0
fail() { echo "$*" >&2; status=1; }

declare -A edge_where   # "from to" -> file:line of the first include that makes the edge
declare -A successors   # node -> its successors in the same folder, space separated

# Tarjan's strongly connected components of one folder's include graph: every component of more
# than one node is a knot of files that include each other, reported once with its members.
declare -A order lowest on_stack
stack=() components=() counter=0
connect() {
  local node=$1 next member component=""
  order[$node]=$counter lowest[$node]=$counter
  counter=$((counter + 1))
  stack+=("$node") on_stack[$node]=1
  for next in ${successors[$node]-}; do
    if [[ -z ${order[$next]+set} ]]; then
      connect "$next"
      (( lowest[$next] < lowest[$node] )) && lowest[$node]=${lowest[$next]}
    elif [[ -n ${on_stack[$next]-} ]] && (( order[$next] < lowest[$node] )); then
      lowest[$node]=${order[$next]}
    fi
  done
  (( lowest[$node] == order[$node] )) || return 0
  while :; do
    member=${stack[-1]}
    unset 'stack[-1]' "on_stack[$member]"
    component="$member $component"
    [[ $member == "$node" ]] && break
  done
  components+=("$component")
}

# The shortest cycle inside a component, in REPLY, as its nodes with the first one repeated at
# the end: a breadth-first search from each member back to itself.
shortest_cycle() {
  local -A inside=() parent=()
  local member start next queue best=""
  for member in $1; do inside[$member]=1; done
  for start in $1; do
    parent=() queue=("$start")
    while ((${#queue[@]})) && [[ -z ${parent[$start]+set} ]]; do
      member=${queue[0]} queue=("${queue[@]:1}")
      for next in ${successors[$member]-}; do
        [[ -n ${inside[$next]-} && -z ${parent[$next]+set} ]] || continue
        parent[$next]=$member
        queue+=("$next")
      done
    done
    local cycle=("$start") at=${parent[$start]}
    while [[ $at != "$start" ]]; do cycle=("$at" "${cycle[@]}") at=${parent[$at]}; done
    cycle=("$start" "${cycle[@]}")
    if [[ -z $best ]] || (( ${#cycle[@]} < $(wc -w <<<"$best") )); then best="${cycle[*]}"; fi
  done
  REPLY=$best
}

report_cycles() {
  local folder=$1 node component text where i
  order=() lowest=() on_stack=() stack=() components=() counter=0
  for node in $(printf '%s\n' "${!successors[@]}" | sort); do
    [[ -n ${order[$node]+set} ]] || connect "$node"
  done
  for component in "${components[@]}"; do
    local members=($component)
    ((${#members[@]} > 1)) || continue
    shortest_cycle "$component"
    local cycle=($REPLY)
    text="" where=""
    for ((i = 0; i + 1 < ${#cycle[@]}; i++)); do
      text+="${cycle[$i]##*/} -> "
      where+=$'\n'"  src/${edge_where["${cycle[$i]} ${cycle[$((i + 1))]}"]}"
    done
    fail "src/$folder: files include each other in a cycle: ${text}${cycle[-1]##*/}${where}"
    (( ${#members[@]} + 1 == ${#cycle[@]} )) ||
      echo "  (the knot holds ${members[*]##*/}; every cycle in it must go)" >&2
  done
}

while read -r folder; do
  if [[ -z ${level[$folder]+set} ]]; then
    fail "src/$folder: folder has no layer in scripts/check_layers.sh"
    continue
  fi
  declare -A included=()
  successors=()
  while IFS=: read -r file line include; do
    header=${include#*\"}
    header=${header%\"*}
    folder_of "$header"
    target=$REPLY
    if [[ $target == "$folder" ]]; then
      # A .h/.cpp pair is one node, named by the path without its extension.
      from=${file%.*} to=${header%.*}
      if [[ $from != "$to" && -z ${edge_where["$from $to"]+set} ]]; then
        edge_where["$from $to"]="$file:$line includes ${header##*/}"
        successors[$from]+=" $to"
      fi
      continue
    fi
    included[$target]=1
    if [[ -z ${level[$target]+set} ]] || (( level[$target] >= level[$folder] )); then
      fail "src/$file:$line: $folder includes $target, which is not below it"
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^#include "[a-z_]*/' "$folder" | sort || true)

  report_cycles "$folder"

  cmake=$folder/CMakeLists.txt
  if [[ ! -f $cmake ]]; then
    fail "src/$folder: no CMakeLists.txt"
    unset included
    continue
  fi
  declare -A linked=()
  while read -r library; do
    [[ -z $library ]] && continue
    name=${library#ipdns_}
    if [[ -n ${level[$name]+set} ]]; then
      linked[$name]=1
    elif [[ -n ${level[platform/$name]+set} ]]; then
      linked[platform/$name]=1
    else
      fail "src/$cmake: links $library, which is no folder's library"
    fi
  done < <(linked_libraries "$cmake")
  for target in "${!linked[@]}"; do
    [[ -n ${included[$target]+set} ]] ||
      fail "src/$cmake: links ipdns_${target##*/}, but no file of $folder includes $target"
  done
  for target in "${!included[@]}"; do
    [[ -n ${linked[$target]+set} ]] ||
      fail "src/$cmake: does not link ipdns_${target##*/}, though files of $folder include $target"
  done
  unset included linked
done < <(find . \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' |
         sed -E 's#^(platform/[^/]+)/.*#\1#; t; s#^([^/]+)/.*#\1#' | sort -u)
exit $status
