# Sourced: apt_update lists the packages as `apt-get update` does, waiting up
# to ten minutes while another apt holds the lists' lock (two builds of this
# project, or the system's own updates, may list at the same time).
# DPkg::Lock::Timeout waits for dpkg's lock only, not for the lists' one.
apt_update() {
  local err tries=120
  while :; do
    if err=$(apt-get -o DPkg::Lock::Timeout=600 update -qq 2>&1 >/dev/null); then
      [[ -n $err ]] && printf '%s\n' "$err" >&2
      return 0
    fi
    if [[ $err != *"Could not get lock"* ]] || ((--tries == 0)); then
      printf '%s\n' "$err" >&2
      return 1
    fi
    sleep 5
  done
}
