#!/usr/bin/env bash
# Usage: package_check.sh SOURCE_DIR SCRATCH VERSION "PROGRAM;..."
set -euo pipefail
src=$1 scratch=$2 version=$3
IFS=';' read -r -a programs <<<"$4"
fail() { echo "package_check: $*" >&2; exit 1; }

tree_state() { git -C "$src" status --porcelain --ignored=no 2>/dev/null || true; }
before=$(tree_state)
"$src/scripts/package.sh" "$scratch" >"$scratch.log" 2>&1 || { cat "$scratch.log" >&2; fail "scripts/package.sh failed"; }
[ "$(tree_state)" = "$before" ] || fail "building changed the source tree: $(tree_state)"

deb=$scratch/transit-fares_${version}_amd64.deb
dbgsym=$scratch/transit-fares-dbgsym_${version}_amd64.deb
[ -f "$deb" ] && [ -f "$dbgsym" ] || fail "expected $deb and $dbgsym, found: $(ls "$scratch")"

# Every tag lintian knows, errors to pedantic ones, and none found.
hints=$(lintian -EvIL +pedantic --fail-on error,warning,info,pedantic "$scratch"/*.changes 2>/dev/null) ||
  fail "lintian failed: $hints"
[ -z "$hints" ] || fail "lintian: $hints"

[ "$(dpkg-deb --field "$deb" Package)" = transit-fares ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb --field "$deb" Depends)
names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for want in libc6 libstdc++6 libcunit1; do
  grep -Fqx "$want" <<<"$names" || fail "Depends lacks $want: $depends"
done

# Exactly the programs, their gzipped pages, the changelog and the copyright.
expected=(./usr/share/doc/transit-fares/changelog.gz ./usr/share/doc/transit-fares/copyright)
for p in "${programs[@]}"; do expected+=("./usr/bin/$p" "./usr/share/man/man1/$p.1.gz"); done
files=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$files" = "$(printf '%s\n' "${expected[@]}" | sort)" ] || fail "contents:"$'\n'"$files"

root=$scratch/root
dpkg-deb --extract "$deb" "$root"
dpkg-deb --extract "$dbgsym" "$root"
for p in "${programs[@]}"; do
  bin=$root/usr/bin/$p
  ! readelf -S -W "$bin" | grep -q ' \.symtab ' || fail "$p is not stripped"
  readelf -d "$bin" | grep -q 'BIND_NOW' || fail "$p is not linked with -z now"
  id=$(readelf -n "$bin" | awk '/Build ID:/ {print $3}')
  [ -f "$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no debug symbols of $p"
  out=$("$bin" --version) || fail "$p --version failed"
  [ "$(head -n 1 <<<"$out")" = "$p (transit-fares) $version" ] || fail "$p --version: $out"
  gzip -t "$root/usr/share/man/man1/$p.1.gz" || fail "$p.1.gz"
done
cmp -s "$root/usr/share/doc/transit-fares/copyright" "$src/debian/copyright" || fail "copyright"
rm -rf "$scratch" "$scratch.log"
echo "package_check: $(basename "$deb") and its -dbgsym: lintian clean, ${#programs[@]} programs"
