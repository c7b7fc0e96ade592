#!/usr/bin/env bash
# The pre-commit manifest: each hook has an id, a name, an entry, a
# language, and types or files; its entry runs spacefold with options that
# spacefold takes. Read with Python's YAML module where it is installed,
# else by a small reader of the manifest's plain form.
# Usage: precommit_manifest_test.sh SOURCE_DIR SPACEFOLD
set -u
manifest=$1/.pre-commit-hooks.yaml
spacefold=$(realpath "$2")

if python3 -c 'import yaml' 2>/dev/null; then
    hooks=$(python3 - "$manifest" <<'PY'
import sys, yaml
for hook in yaml.safe_load(open(sys.argv[1])):
    print("|".join([str(hook.get(k, "")) for k in ("id", "name", "entry", "language")] +
                    ["yes" if hook.get("types") or hook.get("files") else ""]))
PY
)
else
    # "- key: value" starts a hook, "  key: value" continues it.
    hooks=$(awk '
        function flush() { if (n) print id "|" name "|" entry "|" language "|" types }
        /^- / { flush(); n++; id = name = entry = language = types = ""; sub(/^- /, "  ") }
        /^  [a-z_]+:/ {
            key = $1; sub(/:$/, "", key); value = $0; sub(/^  [a-z_]+: */, "", value)
            if (key == "id") id = value; else if (key == "name") name = value
            else if (key == "entry") entry = value; else if (key == "language") language = value
            else if (key == "types" || key == "files") types = "yes"
        }
        END { flush() }' "$manifest")
fi

failed=0 count=0
# Fields between bars: a tab, being blank, would let an empty field vanish.
while IFS='|' read -r id name entry language types; do
    count=$((count + 1))
    for field in id name entry language types; do
        if [ -z "${!field}" ]; then
            echo "FAIL: hook ${id:-$count} has no $field"
            failed=1
        fi
    done
    read -r -a words <<<"$entry"
    if [ "${words[0]}" != spacefold ]; then
        echo "FAIL: hook $id runs ${words[0]}, not spacefold"
        failed=1
    fi
    # The options must be ones spacefold takes: with a file that needs no
    # change the run succeeds.
    scratch=$(mktemp -d)
    printf 'x\n' >"$scratch/f"
    if ! (cd "$scratch" && "$spacefold" "${words[@]:1}" f >/dev/null 2>&1); then
        echo "FAIL: hook $id: spacefold ${words[*]:1} f fails"
        failed=1
    fi
    rm -rf "$scratch"
done <<<"$hooks"
[ "$count" -eq 2 ] || { echo "FAIL: $count hooks, not 2"; failed=1; }
[ $failed -eq 0 ] && echo "$count hooks checked"
exit $failed
