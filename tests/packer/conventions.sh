#!/usr/bin/env bash
# quendra-pack's command-line conventions: per-command help and --version,
# --opt=value and --, standard output, errors for missing values, folders
# and output folders, every problem of a folder in one run, check and
# --dry-run, an output inside the source folder, the progress bar's width.
# Usage: conventions.sh QUENDRA_PACK STUB. Exit 77 when the stub is missing.
set -uo pipefail
pack=$(realpath "$1")
stub=$(realpath "$2" 2>/dev/null || echo "$2")
[ -f "$stub" ] || { echo "SKIP: $stub is missing (build it with tools/build-all.sh)"; exit 77; }

source "$(dirname "$0")/checks.sh"
expect_error() {  # status, lines on stderr, text, command...
  local want=$1 lines=$2 text=$3
  shift 3
  run "$@"
  [ "$status" -eq "$want" ] || fail "$*: status $status, expected $want ($(cat "$work/err"))"
  [ "$(wc -l <"$work/err")" -eq "$lines" ] || fail "$*: expected $lines lines on stderr, got: $(cat "$work/err")"
  grep -qF -- "$text" "$work/err" || fail "$*: stderr lacks '$text': $(cat "$work/err")"
}

src=$work/src
mkdir "$src"
seq 1 20000 >"$src/numbers.txt"
printf 'run me' >"$src/setup.exe"

# Help for every command, the version.
for command in build payload check list verify extract; do
  run "$command" --help
  check "$command --help exits 0" [ "$status" -eq 0 ]
  check "$command --help shows its usage" grep -q "^Usage: quendra-pack $command " "$work/out"
  "$pack" help "$command" >"$work/help2"
  check "help $command is $command --help" cmp -s "$work/out" "$work/help2"
done
run build --help
check "build --help says where the default stub is looked for" grep -q "share/quendra/quendra-stub.exe" "$work/out"
check "build --help says that --stub overrides it" grep -q -- "--stub STUB overrides" <(tr '\n' ' ' <"$work/out")
run extract --help
check "extract --help lists --overwrite" grep -q -- "--overwrite" "$work/out"
check "extract --help leaves out build's options" bash -c "! grep -q -- '--stub' '$work/out'"
run --version
check "--version names the program and a version" grep -qE '^quendra-pack [0-9]+\.[0-9]+\.[0-9]+$' "$work/out"

# --opt=value, -oVALUE and -- give what the separate forms give.
run build -o "$work/a.exe" --launch setup.exe --stub "$stub" "$src"
check "build succeeds ($(cat "$work/err"))" [ "$status" -eq 0 ]
run build --output="$work/b.exe" --launch=setup.exe --stub="$stub" "$src"
check "--opt=value is --opt value" cmp -s "$work/a.exe" "$work/b.exe"
run build -o"$work/c.exe" --launch setup.exe --stub "$stub" -- "$src"
check "-oFILE and -- work" cmp -s "$work/a.exe" "$work/c.exe"
mkdir "$work/-dash"
printf 'x' >"$work/-dash/setup.exe"
(cd "$work" && "$pack" build -o d.exe --launch setup.exe --stub "$stub" -- -dash >/dev/null 2>"$work/dash-err")
check "after --, a folder may start with - ($(cat "$work/dash-err"))" [ -s "$work/d.exe" ]
run build -o "$work/e.exe" --launch=--odd --stub "$stub" "$src"
check "--launch=--odd takes --odd as the name" grep -q "launch name '--odd' matches no file" "$work/err"

# Standard output.
"$pack" payload -o - --launch setup.exe "$src" >"$work/stdout.z" 2>"$work/stdout-err"
check "payload -o - tells its summary on stderr" grep -q "^standard output: 2 files" "$work/stdout-err"
run payload -o "$work/file.z" --launch setup.exe "$src"
check "payload -o - writes the payload to standard output" cmp -s "$work/stdout.z" "$work/file.z"
check "no file named - is made" [ ! -e ./- ] && [ ! -e "$work/-" ]
"$pack" build -o - --launch setup.exe --stub "$stub" "$src" >"$work/stdout.exe" 2>/dev/null
check "build -o - writes the installer to standard output" cmp -s "$work/stdout.exe" "$work/a.exe"

# Usage errors: status 2, one line.
while IFS='|' read -r text args; do
  eval "set -- $args"
  expect_error 2 1 "$text" "$@"
done <<CASES
--launch needs a value|build --launch --stub "$stub" "$src"
--output needs a value|build --launch x "$src" -o
--stub needs a value|build -o x.exe --launch x --stub
--codepage needs a code page number, not 'abc'|list --codepage=abc x
list: unknown option --stub|list --stub "$stub" "$work/a.exe"
build: unknown option --json|build --json -o x --launch x "$src"
--dry-run takes no value|build --dry-run=yes -o x --launch x "$src"
build takes exactly one folder|build -o x --launch x "$src" "$src"
extract needs -C DIR|extract "$work/a.exe"
CASES

# Missing folders.
expect_error 1 1 "$work/none: no such folder" build -o "$work/x.exe" --launch "" --stub "$stub" "$work/none"
expect_error 1 1 "$work/a.exe: is not a folder" build -o "$work/x.exe" --launch "" --stub "$stub" "$work/a.exe"
expect_error 1 1 "$work/no/dir/x.exe: no such folder $work/no/dir for the output" \
  build -o "$work/no/dir/x.exe" --launch "" --stub "$stub" "$src"
expect_error 1 1 "is a folder; name the file to write" build -o "$work" --launch "" --stub "$stub" "$src"

# Every problem in one run: the folder's, the launch name's, the stub's, the output's.
mkdir "$work/bad" "$work/bad/sub"
printf x >"$work/bad/ok.txt"
: >"$work/bad/empty.txt"
printf x >"$work/bad/trailing."
printf x >"$work/bad/OK.TXT"
expect_error 1 7 "$work/bad/empty.txt: is empty" \
  build -o "$work/no/x.exe" --launch missing.exe --stub "$work/nostub.exe" "$work/bad"
for text in "$work/bad/sub: is a folder" "$work/bad/trailing.: the name" "differs only in letter case" \
  "launch name 'missing.exe' matches no file" "$work/nostub.exe" "no such folder $work/no for the output"; do
  grep -qF -- "$text" "$work/err" || fail "the one run does not report '$text': $(cat "$work/err")"
done
rm -r "$work/bad/sub" "$work/bad/trailing." "$work/bad/OK.TXT"
expect_error 1 1 "$work/bad/empty.txt: is empty" check --launch empty.txt "$work/bad"
check "a launch name that names a refused file is not reported again" bash -c "! grep -q 'matches no file' '$work/err'"

# check and --dry-run report and write nothing.
run check --launch setup.exe "$src"
check "check accepts a good folder" [ "$status" -eq 0 ]
check "check says what would be packed" grep -q "^$src: OK, 2 files" "$work/out"
run check --stub "$work/numbers-not-pe" "$src"
check "check with --stub checks the stub" [ "$status" -eq 1 ]
before=$(ls -A "$work" | sort)
run build --dry-run -o "$work/dry.exe" --launch setup.exe --stub "$stub" "$src"
check "build --dry-run succeeds" [ "$status" -eq 0 ]
run payload -n -o "$work/dry.z" --launch setup.exe "$src"
check "payload -n succeeds" [ "$status" -eq 0 ]
check "a dry run writes nothing" [ "$before" = "$(ls -A "$work" | sort)" ]

# An output inside the source folder: a warning, and it is not packed.
cp -a "$src" "$work/inside"
run build -o "$work/inside/setup-1.exe" --launch setup.exe --stub "$stub" "$work/inside"
check "the first build inside the folder succeeds" [ "$status" -eq 0 ]
check "it warns that the output lies inside the source folder" \
  grep -q "warning: $work/inside/setup-1.exe: the output lies inside the source folder" "$work/err"
run build -o "$work/inside/setup-1.exe" --launch setup.exe --stub "$stub" "$work/inside"
run list "$work/inside/setup-1.exe"
check "a rebuild does not pack the installer it replaces" bash -c "! grep -q 'setup-1.exe' '$work/out'"
check "a rebuild packs the other files" grep -q "^2 files" "$work/out"
(cd "$work/inside" && "$pack" build -o ./setup-1.exe --launch setup.exe --stub "$stub" . >/dev/null 2>"$work/err")
check "a relative output in the folder is found too" grep -q "lies inside the source folder" "$work/err"

# The progress bar fits the terminal and stays off without one.
head -c 3000000 /dev/urandom >"$src/big.bin"
for columns in 30 40 120; do
  script -qec "stty cols $columns; '$pack' build -o '$work/tty.exe' --launch '' --stub '$stub' '$src'" /dev/null \
    >"$work/tty.txt" 2>&1
  check "a $columns-column terminal shows the bar" grep -q "100%" "$work/tty.txt"
  widest=$(tr '\r' '\n' <"$work/tty.txt" | grep "%" | awk '{ if (length($0) > w) w = length($0) } END { print w }')
  check "the bar fits in $columns columns (widest line $widest)" [ "$widest" -lt "$columns" ]
done
run build -o "$work/quiet.exe" --launch '' --stub "$stub" "$src"
check "no bar when stderr is not a terminal" [ ! -s "$work/err" ]

finish "quendra-pack conventions"
