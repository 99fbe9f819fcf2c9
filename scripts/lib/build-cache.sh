# Sourced by the builds that keep their results in the cache
# (scripts/windows/stack.sh, scripts/linux/opencv.sh):
#   build_cache_ready DIR
# succeeds when DIR holds a finished build (DIR/complete). Otherwise it
# waits while another run builds DIR, then tells again; when it fails, the
# caller builds DIR and holds DIR.lock (file descriptor 9) until it exits,
# so two runs never build the same folder at once.
build_cache_ready() {
  local dir=$1
  [[ -f $dir/complete ]] && return 0
  mkdir -p "$(dirname "$dir")"
  exec 9>"$dir.lock"
  flock 9
  [[ -f $dir/complete ]]
}
