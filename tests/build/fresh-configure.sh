#!/usr/bin/env bash
# One fresh configure of the native tree, from a folder outside the source
# and into a build folder of another name (as `cmake -S . -B out` from a
# clean clone): both Windows trees are given the stub's facts of that tree,
# and the x86_64 tree, configured as its external project configures it,
# hands them to every Wine test it defines.
#   fresh-configure.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work/elsewhere"
out="$work/out"
cd "$work/elsewhere"
cmake -S "$source_dir" -B "$out" -G Ninja >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "FAIL: the fresh configure failed"; exit 1; }
facts="$out/share/quendra/wine/stub-facts.txt"
for arch in x86_64 i686; do
  command_file="$out/windows_$arch-prefix/tmp/windows_$arch-cfgcmd.txt"
  [ -f "$command_file" ] || { echo "FAIL: no configure command for the $arch tree ($command_file)"; exit 1; }
  if ! grep -qF -- "-DQUENDRA_STUB_FACTS=$facts;" "$command_file"; then
    echo "FAIL: the $arch tree is not given $facts:"
    cat "$command_file"
    exit 1
  fi
done
# The x86_64 tree, configured with its external project's own command.
command=$(sed -n "s/^cmd='\(.*\)'$/\1/p" "$out/windows_x86_64-prefix/tmp/windows_x86_64-cfgcmd.txt")
command=${command//<SOURCE_DIR><SOURCE_SUBDIR>/$source_dir}
IFS=';' read -r -a words <<<"$command"
(mkdir -p "$out/x86_64" && cd "$out/x86_64" && "${words[@]}" >"$work/configure-x86_64.log" 2>&1) ||
  { cat "$work/configure-x86_64.log"; echo "FAIL: the x86_64 tree's configure failed"; exit 1; }
ctest --test-dir "$out/x86_64" --show-only=json-v1 >"$work/tests.json"
python3 - "$work/tests.json" "$facts" <<'EOF'
import json
import sys
tests = json.load(open(sys.argv[1]))['tests']
wine = [t for t in tests if t['name'].startswith('wine_')]
if not wine:
    sys.exit('FAIL: the x86_64 tree defines no Wine test')
for test in wine:
    environment = [p['value'] for p in test.get('properties', []) if p['name'] == 'ENVIRONMENT']
    values = [v for item in environment for v in item if v.startswith('QUENDRA_STUB_FACTS=')]
    if values != ['QUENDRA_STUB_FACTS=' + sys.argv[2]]:
        sys.exit('FAIL: %s runs with %s, not QUENDRA_STUB_FACTS=%s' % (test['name'], values or 'no facts', sys.argv[2]))
print('ok: %d Wine tests of the x86_64 tree read %s' % (len(wine), sys.argv[2]))
EOF
rm -rf "$work"
