# Sourced by the packer's shell tests: a work folder removed at exit, and
# the check helpers. The caller sets $pack; `finish NAME` ends the script.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() {  # description, command...
  local what=$1
  shift
  "$@" || fail "$what"
}
# Runs quendra-pack; leaves its status in $status, stdout in $work/out, stderr in $work/err.
run() {
  "$pack" "$@" >"$work/out" 2>"$work/err"
  status=$?
}
finish() {
  if [ "$failures" -eq 0 ]; then echo "OK: $1"; fi
  exit $((failures > 0))
}
