#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), installs it with apt as the
# README says, runs every program from PATH, opens every man page, runs a
# short journey in a scratch directory, then removes the package and checks
# that none of its files is left. As root, on a machine where transit-fares
# is not installed; best a fresh one.
set -euo pipefail
cd "$(dirname "$0")/.."
programs=(tagterm fareclear farereport cardkiosk tagcheck clearcheck)
fail() { echo "install-check.sh: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "install-check.sh: run it as root" >&2; exit 2; }
# dpkg forgets a package without configuration files once it is removed.
status() { dpkg-query -W -f='${db:Status-Status}' transit-fares 2>/dev/null || echo not-installed; }
[ "$(status)" != installed ] || { echo "install-check.sh: transit-fares is installed already" >&2; exit 2; }

scripts/package.sh
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=300 -y -qq)
# man, to open the pages; its index is brought up to date as the package lands.
dpkg-query -W -f='${db:Status-Status}' man-db 2>/dev/null | grep -qx installed ||
  "${apt[@]}" install --no-install-recommends man-db
(cd build/package && apt install -y ./transit-fares_*.deb)
[ "$(status)" = installed ] || fail "transit-fares is not installed"
mapfile -t files < <(dpkg -L transit-fares)

for p in "${programs[@]}"; do
  [ "$(command -v "$p")" = "/usr/bin/$p" ] || fail "$p is not on PATH from /usr/bin"
  "$p" --version | head -n 1 | grep -qx "$p (transit-fares) [0-9.]*" || fail "$p --version"
  [ "$(man -w "$p")" = "/usr/share/man/man1/$p.1.gz" ] || fail "no man page for $p"
  MANPAGER=cat MANWIDTH=80 man "$p" 2>/dev/null | grep -q "^NAME" || fail "man $p does not open"
  whatis "$p" | grep -q "^$p (1) *- " || fail "whatis $p"
done

day=$(mktemp -d)
trap 'rm -rf "$day"' EXIT
(
  cd "$day"
  cardkiosk issue --user 1 --balance 5000 >/dev/null
  printf '1\n1\n' | tagterm >/dev/null
  printf '3\n2\n' | tagterm >/dev/null
  for t in 2 4 5 6; do echo "$t" | tagterm >/dev/null; done
  fareclear | grep -qx 'Overall Fee : 1250' || fail "fareclear did not settle the ride"
  [ "$(farereport --format csv | awk -F, '$1 == "all" { print $13 }')" = 1250 ] || fail "farereport"
  cardkiosk show | grep -qx 'Balance  : 3750 won' || fail "cardkiosk show"
  tagcheck >/dev/null || fail "tagcheck"
  clearcheck >/dev/null || fail "clearcheck"
)

apt remove -y transit-fares
[ "$(status)" = not-installed ] || fail "transit-fares is still $(status)"
for f in "${files[@]}"; do
  [ -d "$f" ] || [ ! -e "$f" ] || fail "$f is left after apt remove"
done
[ ! -e /usr/share/doc/transit-fares ] || fail "/usr/share/doc/transit-fares is left"
echo "install-check.sh: installed, ran ${#programs[@]} programs and their man pages, removed; nothing left"
