# Sourced: a Wine prefix of the project's own for ARCH (in the cache, made
# once) and quiet Wine. Afterwards `wine` runs the cross-built programs.
#   source scripts/windows/wine-env.sh ARCH
wine_arch=$1
# A prefix fits the Wine installation that made it (one made before wine32
# was installed loads no program after it): keyed by the installed packages.
wine_key=$(dpkg-query -W -f='${Package}:${Architecture}=${Version}\n' 'wine*' 'libwine*' 2>/dev/null | sort |
  sha256sum | cut -c1-12)
export WINEPREFIX=${TOBREL_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/unitytobrel/wine-$wine_arch-$wine_key}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ $wine_arch == i686 ]]; then export WINEARCH=win32; else export WINEARCH=win64; fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  wineboot -i >/dev/null 2>&1 || { echo "wine: cannot make the prefix $WINEPREFIX" >&2; return 1; }
  wineserver -w
fi
# Programs that Wine failed to start are started again (wine-retry/wine):
# every `wine` after this, and the one CTest runs the suites with.
if [[ -z ${TOBREL_REAL_WINE:-} ]]; then
  TOBREL_REAL_WINE=$(command -v wine) || { echo "wine: not installed" >&2; return 1; }
  export TOBREL_REAL_WINE PATH=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-retry:$PATH
fi
