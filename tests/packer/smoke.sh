#!/usr/bin/env bash
# quendra-pack smoke: a 64-bit installer run under Wine and reported as JSON
# (progress, files checked against the payload, shortcuts, launch, exit
# status, screenshots with the caption); a 32-bit one and a missing driver
# refused clearly.
# Usage: smoke.sh QUENDRA_PACK X86_64_STUB I686_STUB DRIVER. Exit 77 when something is missing.
set -uo pipefail
pack=$(realpath "$1")
stub64=$2
stub32=$3
driver=$4
for need in "$stub64" "$stub32" "$driver" /usr/lib/wine/wine64; do
  [ -e "$need" ] || { echo "SKIP: $need is missing (tools/install-deps.sh, tools/build-all.sh)"; exit 77; }
done
for tool in Xvfb xwd convert python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
source "$(dirname "$0")/checks.sh"

# The report's judgement of the shortcuts: each must be read back, and well.
python3 - "$(dirname "$0")/../../tools" <<'PY' || fail "smoke misjudges the shortcuts"
import sys
sys.path.insert(0, sys.argv[1])
import smoke
class Session:
    SHORTCUTS = ('C:\\desktop\\Quendra.lnk', 'C:\\programs\\Quendra\\Quendra.lnk')
    folder_windows = 'C:\\temp\\Quendra\\'
desktop, programs = Session.SHORTCUTS
read = lambda path, ok=True: {'path': path, 'ok': ok, 'target': 'C:\\temp\\Quendra\\x.txt'}
cases = [
    ('both read', [read(desktop), read(programs)], []),
    ('none reported', [], [desktop, programs]),
    ('one reported', [read(programs)], [desktop]),
    ('one not read', [read(desktop), read(programs, ok=False)], [programs]),
]
wrong = []
for name, shortcuts, named in cases:
    report = {'exit_code': 1, 'message_boxes': [], 'files': [], 'shortcuts': shortcuts, 'launched': []}
    problems = smoke.problems_of(report, {}, Session)
    blamed = [path for path in Session.SHORTCUTS if any(p.startswith(path + ': ') for p in problems)]
    if blamed != named or len(problems) != len(named):
        wrong.append('%s: %s' % (name, problems))
print('\n'.join(wrong))
sys.exit(1 if wrong else 0)
PY

src=$work/src
mkdir "$src"
seq 1 3000 >"$src/Readme.txt"
head -c 120000 /dev/urandom >"$src/data.bin"
touch -d '2015-06-07 08:09:10 UTC' "$src/data.bin"
run build -o "$work/setup64.exe" --launch readme.txt --stub "$stub64" "$src"
run build -o "$work/setup32.exe" --launch readme.txt --stub "$stub32" "$src"

run smoke "$work/setup32.exe"
check "a 32-bit installer is refused" [ "$status" -eq 1 ]
check "saying what to do instead" grep -q "a 32-bit installer; smoke runs 64-bit installers" "$work/err"
run smoke --driver "$work/none.exe" "$work/setup64.exe"
check "a missing driver is refused" grep -q "smoke needs $work/none.exe" "$work/err"

run smoke --json --out "$work/smoke" --driver "$driver" "$work/setup64.exe"
check "smoke of a sound installer exits 0 ($(tail -3 "$work/err"))" [ "$status" -eq 0 ]
python3 - "$work/out" "$src" <<'PY' || fail "smoke --json does not report the run: $(head -c 2000 "$work/out")"
import hashlib, json, os, struct, sys
report = json.load(open(sys.argv[1]))
problems = []
def want(ok, text):
    if not ok: problems.append(text)
want(report["ok"] and report["problems"] == [], "ok")
want(report["exit_code"] == 1, "exit status 1")
captions = [p["caption"] for p in report["progress"]]
want(captions[-1] == "Self extracting Quendra (100%)", "the last caption")
want(any(p["fileLabel"] == "100%" for p in report["progress"]), "the file bar reached 100%")
names = sorted(f["name"] for f in report["files"])
want(names == sorted(os.listdir(sys.argv[2])), "the files: %s" % names)
want(all(f["present"] and f["bytes_ok"] and f["written_ok"] for f in report["files"]), "files checked")
data = [f for f in report["files"] if f["name"] == "data.bin"][0]
want(data["written"] == (1433664550 * 10**7 + 116444736000000000), "data.bin write time as stored")
want(len(report["shortcuts"]) == 2 and all(s["ok"] and s["target"].endswith("\\Quendra\\Readme.txt")
                                            for s in report["shortcuts"]), "two shortcuts to Readme.txt")
want([c["file"].endswith("\\Quendra\\Readme.txt") for c in report["launched"]] == [True], "Readme.txt launched")
want(len(report["screenshots"]) == 3, "three screenshots")
for shot in report["screenshots"]:
    with open(shot, "rb") as f:
        head = f.read(24)
    want(head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24])[0] > 100, shot + " is a PNG")
if problems: print("\n".join(problems))
sys.exit(1 if problems else 0)
PY

finish "quendra-pack smoke"
