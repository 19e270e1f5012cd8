# What scripts/setup and scripts/shake share: the package install, the build of a preset and the run
# of its tests. Sourced, not run; the caller is at the repository's top.

readonly packages_file=scripts/debian-packages.txt

install_missing_packages() {
  local wanted missing=() p
  mapfile -t wanted < <(sed -e 's/#.*//' "$packages_file" | awk 'NF { print $1 }')
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  ((${#missing[@]} == 0)) && return 0
  local sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build_preset() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1"
}

# Tests run two per core, eight at most: most of them wait on lines and clocks, but on a machine
# with few cores more at once (beside the next preset's build) starve the ones that do not.
# ThreadSanitizer cannot map its shadow memory when the kernel randomises mmap addresses with more
# than 28 bits; running without address randomisation sidesteps that. Further arguments go to ctest
# (a later -j wins).
run_tests() {
  local preset=$1
  shift
  local jobs=$((2 * $(nproc)))
  ((jobs <= 8)) || jobs=8
  if [[ $preset == tsan ]] && command -v setarch >/dev/null; then
    setarch "$(uname -m)" -R ctest --preset "$preset" -j "$jobs" "$@"
  else
    ctest --preset "$preset" -j "$jobs" "$@"
  fi
}
