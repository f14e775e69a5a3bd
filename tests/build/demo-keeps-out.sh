#!/usr/bin/env bash
# tools/demo.py replaces only an earlier demo's output: a folder of someone
# else's given as --out, or a link to one, comes out as it went in.
set -u
demo=$1 native_tree=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/mine" "$work/target"
echo keep > "$work/mine/notes.txt"
echo keep > "$work/target/notes.txt"
ln -s "$work/target" "$work/link"
echo keep > "$work/file"
status=0
for out in mine link file; do
  if python3 "$demo" --native-tree "$native_tree" --out "$work/$out" >"$work/log" 2>&1; then
    echo "FAILED: --out $out was taken"; status=1
  fi
  grep -q "not an earlier demo's output" "$work/log" || { echo "FAILED: --out $out: no refusal"; cat "$work/log"; status=1; }
done
for kept in mine/notes.txt target/notes.txt file; do
  [ "$(cat "$work/$kept" 2>/dev/null)" = keep ] || { echo "FAILED: $kept changed"; status=1; }
done
[ -L "$work/link" ] || { echo "FAILED: the link is gone"; status=1; }
[ "$status" -eq 0 ] && echo "every --out of someone else's left as it was"
exit $status
