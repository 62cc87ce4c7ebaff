#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The README shows the example file byte for byte, in the ```c block that
# follows the line naming the file.
#
#   check_readme_example.sh <README.md> <example file>
set -euo pipefail

readme=$1 example=$2
name=${example##*/}
shown=$(awk -v name="$name" '
    index($0, name) && !seen { seen = 1; next }
    seen && /^```c$/ { inside = 1; next }
    inside && /^```$/ { exit }
    inside { print }' "$readme")
if [[ -z $shown ]]; then
    echo "$readme: no \`\`\`c block after a line naming $name" >&2
    exit 1
fi
if [[ $shown != "$(cat "$example")" ]]; then
    echo "$readme shows another $name (< README, > file):" >&2
    diff <(echo "$shown") "$example" >&2 || true
    exit 1
fi
echo "$readme shows $name as it is ($(grep -c '' "$example") lines)"
