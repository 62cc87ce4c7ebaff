#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The simulator reaches the C library only through real_<name>(): a name it
# interposes, called directly from its own code, comes back into the
# simulator instead of reaching the C library. Lists every such call in the
# simulator's sources and fails if there is one.
#
#   check_real_calls.sh <libmcload-sim.so> <the simulator's source folder>
#
# The interposed names are those the built library exports (C names, not
# its own mcload_sim_ entries), so a new interposition is checked at once.
# A call is a name followed by "(" outside comments and string literals,
# neither a member (.name, ->name) nor qualified by a namespace (std::name);
# the lines defining an interposed name (SIM_EXPORT) are not calls.
set -euo pipefail

lib=$1 src=$2
names=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWi]$/ {print $3}' |
    grep -E '^[A-Za-z_][A-Za-z0-9_]*$' | grep -v -e '^_Z' -e '^mcload_sim' | sort -u)
[[ -n $names ]] || { echo "check_real_calls: $lib exports no C name" >&2; exit 1; }

perl -e '
    my @names = split " ", shift @ARGV;
    my $name = join "|", map { quotemeta } @names;
    my $found = 0;
    for my $file (@ARGV) {
        open my $in, "<", $file or die "$file: $!\n";
        local $/;
        my $text = <$in>;
        # Comments become as many newlines, literals empty ones, so that the
        # line numbers stay.
        $text =~ s{(//[^\n]*)|(/\*.*?\*/)|("(?:[^"\\\n]|\\.)*")|(\x27(?:[^\x27\\\n]|\\.)*\x27)}{
            defined $1 ? "" : defined $2 ? "\n" x ($2 =~ tr/\n//) : defined $3 ? "\"\"" : "\x27\x27"
        }gse;
        my $line = 0;
        for (split /\n/, $text, -1) {
            $line++;
            next if /\bSIM_EXPORT\b/;
            while (/(?:^|[^A-Za-z0-9_.>:]|(?<![A-Za-z0-9_])::)($name)\s*\(/g) {
                print "$file:$line: $1() called directly, not through real_$1()\n";
                $found = 1;
            }
        }
    }
    exit $found;
' "$names" "$src"/*.cpp "$src"/*.h
