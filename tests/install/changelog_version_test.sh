#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# debian/changelog's upstream version (its version less any epoch and the
# Debian revision) equals CMake's project version, the one upstream version.
#
#   changelog_version_test.sh <debian/changelog> <CMake project version>
set -euo pipefail

changelog=$1 project=$2
version=$(dpkg-parsechangelog -l "$changelog" -S Version)
upstream=${version#*:}
upstream=${upstream%-*}
if [[ $upstream != "$project" ]]; then
    echo "debian/changelog says $version, whose upstream version $upstream is not CMake's project version $project" >&2
    echo "(a new upstream version is set in project(VERSION) of CMakeLists.txt; the changelog follows it)" >&2
    exit 1
fi
echo "debian/changelog's $version is of CMake's project version $project"
