# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# The developer mode: what a developer of mcload and libzorb40 builds beside
# the product. The simulator and mcload-record read and write scenarios with
# nlohmann-json; the test suites need GoogleTest's sources too, and only when
# CTest's BUILD_TESTING is on (`-DBUILD_TESTING=OFF` keeps the tools without
# them). CTest comes in here alone, so a packager's build has neither its
# switch nor its dashboard targets.
if(NOT PROJECT_IS_TOP_LEVEL)
    message(AUTHOR_WARNING "MCLOAD_DEVELOPER_MODE is meant for the developers of mcload and libzorb40")
endif()
include(CTest)

find_package(nlohmann_json 3 QUIET)
if(NOT nlohmann_json_FOUND)
    message(FATAL_ERROR "nlohmann-json 3 not found: the drive simulator, mcload-record and the tests need it. "
                        "Install the Debian package nlohmann-json3-dev (make deps), "
                        "or configure without -DMCLOAD_DEVELOPER_MODE=ON to build only mcload and libzorb40.")
endif()

add_subdirectory(sim)
add_subdirectory(record)
if(BUILD_TESTING)
    add_subdirectory(tests)
endif()
