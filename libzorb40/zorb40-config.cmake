# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# find_package(zorb40): the imported target zorb40::zorb40 (libzorb40.so and
# the folder of zorb40.h).
include(${CMAKE_CURRENT_LIST_DIR}/zorb40-targets.cmake)
