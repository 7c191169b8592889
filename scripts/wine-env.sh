# Sourced: the Wine settings every Windows-side command of this project uses.
# Expects WINEPREFIX to be set (each build tree has its own 32-bit prefix).
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d"
# No display: Wine must not try to open windows or dialogs.
unset DISPLAY WAYLAND_DISPLAY

# How 32-bit x86 code runs here: "qemu" when binfmt_misc hands i386 programs to qemu-user
# (its entry takes precedence over the kernel's own loader), "native" otherwise.
zk_wine_via() {
  if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] && grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-i386; then
    echo qemu
  else
    echo native
  fi
}

# The Wine session of the build tree under ROOT (build/windows): started with its boot
# keeper, and stopped when the calling script exits unless it is stopped before.
zk_wine_session_start() {
  ZK_WINE_ROOT=$1
  export WINEPREFIX=$ZK_WINE_ROOT/build/windows/wineprefix
  "$ZK_WINE_ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" start "$ZK_WINE_ROOT/build/windows/bin/zk_boot_keeper.exe"
  trap zk_wine_session_stop EXIT
}
zk_wine_session_stop() {
  trap - EXIT
  "$ZK_WINE_ROOT/scripts/wine-prefix.sh" "$WINEPREFIX" stop
}
