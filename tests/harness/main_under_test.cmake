# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# mcload_under_test: mcload's main.cpp as one test object (main_under_test.h),
# linked by the in-process tests, the pass-through tests and the fuzz
# targets. Kept apart from tests/harness/CMakeLists.txt, which needs the
# simulator and GoogleTest, so that fuzz/ (without the developer mode) can
# include it too. Whoever links it brings a pass-through: mcload_scsi or a
# stub of its calls.
include_guard(GLOBAL)

add_library(mcload_under_test OBJECT ${CMAKE_CURRENT_LIST_DIR}/main_under_test.cpp)
target_include_directories(mcload_under_test PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/mcload)
# Built as the program is, whichever folder includes this file; and its
# records (struct stat, timespec) read alike by every user.
if(WIDE_FILE_AND_TIME)
    target_compile_definitions(mcload_under_test PUBLIC ${WIDE_FILE_AND_TIME})
endif()
apply_sanitizers(mcload_under_test)
