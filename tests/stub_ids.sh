# Sourced by the shell tests: the payload resource, the code page resource
# and the manifest, icon and dialog ids from
# resources/stub_ids.h, as shell variables.
stub_ids=$(cd "$(dirname "${BASH_SOURCE[0]}")/../resources" && pwd)/stub_ids.h
stub_id() { sed -n "s/^#define $1 \"\{0,1\}\([^\"]*\)\"\{0,1\}\$/\1/p" "$stub_ids"; }
payload_type=$(stub_id QUENDRA_PAYLOAD_TYPE)
payload_id=$(stub_id QUENDRA_PAYLOAD_ID)
payload_language=$(stub_id QUENDRA_PAYLOAD_LANGUAGE)
manifest_id=$(stub_id QUENDRA_MANIFEST_ID)
codepage_type=$(stub_id QUENDRA_CODEPAGE_TYPE)
codepage_id=$(stub_id QUENDRA_CODEPAGE_ID)
icon_id=$(stub_id QUENDRA_ICON_ID)
dialog_id=$(stub_id QUENDRA_DIALOG_ID)
[ -n "$payload_type" ] && [ -n "$payload_id" ] && [ -n "$payload_language" ] && [ -n "$manifest_id" ] ||
  { echo "cannot read the ids from $stub_ids" >&2; exit 1; }
