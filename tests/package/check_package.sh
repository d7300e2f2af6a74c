#!/usr/bin/env bash
# The Debian package as a user meets it: builds it (./scripts/package.sh), installs it, runs
# the installed ipdns --help, finds and renders both manual pages, validates the metainfo,
# reads the licence, completes a command line, traces as nobody across a chain of network namespaces made here
# (ping sockets closed to nobody, so only the file capability the package set can make it
# work), then purges the package and checks that nothing of it is left. Needs root.
# The namespaces, and the package if it is still installed, are removed on exit, also on
# failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
if [ "$(id -u)" -ne 0 ]; then
  echo "check_package.sh: needs root to install the package and make network namespaces" >&2
  exit 1
fi

package=ipdns-lookup
nobody=65534
tag="ipdns-pkg-$$"
client="$tag-client"
router="$tag-router"
destination="$tag-dest"
namespaces=("$client" "$router" "$destination")
work="$(mktemp -d)"

installed() { dpkg -s "$package" >/dev/null 2>&1; }
fail() {
  echo "check_package.sh: FAILED: $*" >&2
  exit 1
}
cleanup() {
  set +e  # every step runs, whatever the one before it returned
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  installed && DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

if installed; then
  echo "== $package is installed already: purging it first"
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package"
fi

echo "== building the package"
./scripts/package.sh
deb="$(ls "$PWD"/build-deb/"$package"_*.deb)"

echo "== installing $deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb"
dpkg -L "$package" >"$work/files"

echo "== what it installed"
for file in /usr/bin/ipdns /usr/bin/ipdns-lookup; do
  getcap "$file" | grep -q 'cap_net_raw=p$' || fail "$file lacks cap_net_raw+p: $(getcap "$file")"
done
ipdns --help >"$work/help" || fail "ipdns --help exited with $?"
grep -q '^Usage: ipdns trace ' "$work/help" || fail "ipdns --help printed: $(cat "$work/help")"
for page in ipdns ipdns-lookup; do
  file="$(man -w "$page")" || fail "man -w $page found nothing"
  [ "$file" = "/usr/share/man/man1/$page.1.gz" ] || fail "man -w $page gave $file"
  MANWIDTH=80 man --warnings -l "$file" >/dev/null 2>"$work/man-warnings"
  [ ! -s "$work/man-warnings" ] || fail "man warns about $page(1): $(cat "$work/man-warnings")"
done
appstreamcli validate --no-net /usr/share/metainfo/*.metainfo.xml
# The licence, where a distribution and a software centre read it.
grep -qx 'License: GPL-3+' "/usr/share/doc/$package/copyright" ||
  fail "the copyright file names no GPL-3+ licence: $(cat "/usr/share/doc/$package/copyright")"
grep -q '<project_license>GPL-3.0-or-later</project_license>' /usr/share/metainfo/*.metainfo.xml ||
  fail "the metainfo gives no project_license GPL-3.0-or-later"
# The completion reads the commands and options from the installed program's --help.
completions="$(bash -c 'source /usr/share/bash-completion/completions/ipdns
  COMP_WORDS=(ipdns trace --r); COMP_CWORD=2; _ipdns; echo "${COMPREPLY[*]}"')"
[ "$completions" = "--resolve --rounds" ] || fail "completing 'ipdns trace --r' gave '$completions'"
completions="$(bash -c 'source /usr/share/bash-completion/completions/ipdns
  COMP_WORDS=(ipdns name --j); COMP_CWORD=2; _ipdns; echo "${COMPREPLY[*]}"')"
[ "$completions" = "--json" ] || fail "completing 'ipdns name --j' gave '$completions'"
# The schemas of the JSON output, each a valid draft 2020-12 schema.
for schema in ipdns-trace ipdns-trace-event ipdns-lookup; do
  file="/usr/share/ipdns-lookup/schema/$schema.schema.json"
  python3 -c 'import json, sys, jsonschema
jsonschema.Draft202012Validator.check_schema(json.load(open(sys.argv[1])))' "$file" ||
    fail "$file is missing or no valid schema"
done

echo "== an owner from the recommended location database"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q libloc-database >/dev/null
# A public address's owner, read from the file alone: nothing is sent, no name service asked.
owner="$(ipdns owner 8.8.8.8)" || fail "ipdns owner 8.8.8.8 exited with $?"
echo "$owner"
[[ "$owner" == AS15169\ * ]] || fail "ipdns owner 8.8.8.8 printed '$owner'"
ipdns owner --location-db-info | grep -q '^made: ' || fail "ipdns owner --location-db-info said no date"

echo "== a trace by nobody with the installed ipdns"
# client 10.79.1.2 -- 10.79.1.1 router 10.79.2.1 -- 10.79.2.2 destination
for ns in "${namespaces[@]}"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
connect() {  # ns_a if_a addr_a ns_b if_b addr_b
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
  ip -n "$1" addr add "$3/24" dev "$2"
  ip -n "$4" addr add "$6/24" dev "$5"
  ip -n "$1" link set "$2" up
  ip -n "$4" link set "$5" up
}
connect "$client" eth0 10.79.1.2 "$router" west 10.79.1.1
connect "$router" east 10.79.2.1 "$destination" eth0 10.79.2.2
ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
ip -n "$client" route add default via 10.79.1.1
ip -n "$destination" route add default via 10.79.2.1
# The kernel's default: no group may open ping sockets, so nobody needs the raw socket.
ip netns exec "$client" sysctl -qw net.ipv4.ping_group_range="1 0"

status=0
ip netns exec "$client" setpriv --reuid="$nobody" --regid="$nobody" --clear-groups \
  --inh-caps=-all -- ipdns trace 10.79.2.2 >"$work/trace" 2>"$work/trace-err" || status=$?
cat "$work/trace"
[ "$status" -eq 0 ] || fail "ipdns trace exited with $status: $(cat "$work/trace-err")"
# The display with its round-trip times (which vary) written as T.
display="$(awk -F '\t' -v OFS='\t' '$1 == "Hop #" { $3 = "T" } 1' "$work/trace")"
expected=$'Tracing Route to 10.79.2.2:\n\nHop #\t1\tT\t10.79.1.1\nHop #\t2\tT\t10.79.2.2\n\nTrace Route Complete'
[ "$display" = "$expected" ] || fail "the trace display differs from the expected one"
# The same trace as a document that its installed schema accepts.
ip netns exec "$client" setpriv --reuid="$nobody" --regid="$nobody" --clear-groups \
  --inh-caps=-all -- ipdns trace --json 10.79.2.2 >"$work/trace.json" ||
  fail "ipdns trace --json exited with $?"
python3 -c 'import json, sys, jsonschema
schemas = "/usr/share/ipdns-lookup/schema/"
store = {}
for name in ("ipdns-trace", "ipdns-trace-event", "ipdns-lookup"):
    schema = json.load(open(schemas + name + ".schema.json"))
    store[schema["$id"]] = schema
schema = store[[k for k in store if k.endswith("/ipdns-trace.schema.json")][0]]
resolver = jsonschema.RefResolver.from_schema(schema, store=store)
jsonschema.Draft202012Validator(schema, resolver=resolver).validate(json.load(open(sys.argv[1])))
' "$work/trace.json" || fail "the installed ipdns wrote a trace document its schema refuses"

echo "== purging it"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$package"
if installed; then fail "dpkg still knows $package as installed"; fi
left=()
while IFS= read -r path; do
  [ -e "$path" ] || continue
  # A folder stays when it holds what others put there or another package owns it.
  if [ -d "$path" ] && { [ -n "$(ls -A "$path")" ] || dpkg-query -S "$path" >/dev/null 2>&1; }; then
    continue
  fi
  left+=("$path")
done <"$work/files"
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
echo "check_package.sh: the package installs, works, and leaves nothing behind"
