# SPDX-License-Identifier: BSD-2-Clause
# SPDX-FileCopyrightText: The mcload and libzorb40 authors

# install_man_page(<page file> <component>): installs the page, gzipped as
# Debian ships manual pages, into the man folder of its section (the file
# name's ending: mcload.8 goes to man8).
function(install_man_page page component)
    get_filename_component(name ${page} NAME)
    string(REGEX REPLACE ".*\\." "" section ${name})
    set(gz ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
    add_custom_command(OUTPUT ${gz}
        COMMAND gzip -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/${page} > ${gz}
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${page}
        COMMENT "Compressing manual page ${name}")
    add_custom_target(man_${name} ALL DEPENDS ${gz})
    install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
