#!/usr/bin/env bash
# wine-prefix.sh PREFIX start KEEPER.exe | PREFIX stop
#   start: creates the 32-bit prefix if it is missing (several minutes the first time),
#          starts a persistent wineserver for the test run and boots the session by
#          starting KEEPER.exe (zk_boot_keeper), which keeps it booted until stop.
#   stop:  stops that wineserver and every Windows process of the session.
set -euo pipefail
export WINEPREFIX=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
. "$here/wine-env.sh"
# Ends every process of this prefix's session. wineserver -k alone does not end a process
# that qemu has left spinning on a fault, and such a process would eat a core for the rest
# of the run.
end_session() {
  wineserver -k 2>/dev/null || true
  local pid
  for pid in $(pgrep -f 'qemu-i386 ' || true); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
}

# A fresh prefix costs minutes (more under qemu, where wineboot also fails now and then with
# "uncaught target signal 11"), so a good one is kept per machine and Wine version and copied
# into new build trees. Nothing in a prefix names the folder it lives in.
template_dir() {
  echo "${XDG_CACHE_HOME:-$HOME/.cache}/zelvankor/wineprefix-$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.-' _)-$WINEARCH"
}

create_prefix() {
  local template try
  template=$(template_dir)
  if [ -f "$template/.zk-ready" ]; then
    rm -rf "$WINEPREFIX"
    cp -a "$template" "$WINEPREFIX"
    echo "Wine prefix $WINEPREFIX copied from $template"
    return 0
  fi
  for try in 1 2 3; do
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineserver -p
    echo "Creating the Wine prefix $WINEPREFIX (once per machine; try $try of 3)..."
    # On one core: wineboot's helpers run threads, and qemu-user crashes now and then when
    # two guest threads really run at once.
    local booted=0
    timeout 1500 taskset -c 0 wine wineboot -i </dev/null >"$WINEPREFIX.log" 2>&1 && booted=1
    # The server writes the registry when it exits (or on a periodic save about 30 s on),
    # and wineboot can return well before either. End it and wait until it is gone: only
    # then are the files there to test, however fast the boot was.
    end_session
    wineserver -w 2>/dev/null || true
    if [ $booted = 1 ] && [ -f "$WINEPREFIX/system.reg" ] &&
       [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
      touch "$WINEPREFIX/.zk-ready"
      mkdir -p "$(dirname "$template")"
      rm -rf "$template.tmp"
      cp -a "$WINEPREFIX" "$template.tmp" && mv "$template.tmp" "$template" || rm -rf "$template.tmp"
      return 0
    fi
    tail -5 "$WINEPREFIX.log"
  done
  return 1
}

case $2 in
  start)
    keeper=${3:?usage: $0 PREFIX start KEEPER.exe}
    # A server left over from an interrupted run would refuse a second one: replace it.
    end_session
    if [ -d "$WINEPREFIX" ]; then wineserver -w || true; fi
    if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$WINEPREFIX/.zk-ready" ]; then
      create_prefix || { echo "wine-prefix.sh: could not create the Wine prefix" >&2; exit 1; }
    fi
    # Booting starts Wine's own background processes (services.exe and friends). They
    # inherit the output of the program that starts them and outlive it; were that a
    # test, ctest would wait for them until the test timed out. So they start here, on
    # output of their own, when the keeper starts.
    wineserver -p
    # The keeper's own start boots the session when it is not booted; it then holds the
    # boot event so that no test has to boot it again (see boot_keeper.cpp).
    log=$WINEPREFIX.keeper
    rm -f "$log"
    setsid wine "$keeper" </dev/null >"$log" 2>&1 &
    for _ in $(seq 600); do
      grep -q holding "$log" 2>/dev/null && exit 0
      kill -0 $! 2>/dev/null || break
      sleep 1
    done
    echo "wine-prefix.sh: the boot keeper did not start; tests may boot the session themselves:" >&2
    tail -5 "$log" >&2 || true
    ;;
  stop)
    end_session
    ;;
  *) echo "usage: $0 PREFIX start KEEPER.exe | PREFIX stop" >&2; exit 2 ;;
esac
