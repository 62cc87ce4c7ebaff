# `cpack -G DEB` in a build folder (or `make deb`): three Debian packages of
# the project's version, one per install component.
#   mcload         the program, its manual page, the udev rule
#   libzorb40-1    libzorb40.so.1 and its versioned file
#   libzorb40-dev  zorb40.h, libzorb40.so, zorb40.pc, the CMake package, zorb40.3
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mcload-zorb40)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "mcload and libzorb40 maintainers <maintainers@mcload.invalid>"
    CACHE STRING "The Maintainer field of the Debian packages")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL mcload runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(TARGET_IS_32BIT)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# libzorb40-1 gets a shlibs file, so that dpkg-shlibdeps gives a program
# linked with -lzorb40 its Depends.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_MCLOAD_PACKAGE_NAME mcload)
set(CPACK_DEBIAN_MCLOAD_PACKAGE_SECTION admin)
# The C and C++ libraries the program links, from dpkg-shlibdeps; mt ejects
# the tape before a download.
set(CPACK_DEBIAN_MCLOAD_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_MCLOAD_PACKAGE_DEPENDS mt-st)
set(CPACK_DEBIAN_MCLOAD_DESCRIPTION "firmware loader for SCSI tape drives
mcload lists the SCSI tape drives of the host with their INQUIRY identity
and downloads a firmware image into the drive the operator picks, with SCSI
WRITE BUFFER in the mode of the drive's family. It runs as root, asks before
it writes, and protects a running download from the interrupt key. The udev
rule names the no-rewind tape nodes /dev/rmt/<N>ln, where mcload looks.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzorb40-1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# It names no library: the five C routines it calls come from the process
# that loads it.
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "stateless table-driven DES library
libzorb40 offers DES (FIPS 46-3) in CBC mode (FIPS 81), the DES CBC
checksum, key parity, the weak-key test, the key schedule, a string-to-key
function and a reduction of keys to 40 effective bits, through a fixed
table of 19 numbered exports. It keeps no state and names no library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzorb40-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libzorb40-1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "stateless table-driven DES library (development files)
The header zorb40.h, the link libzorb40.so, zorb40.pc for pkg-config, the
CMake package (find_package(zorb40) gives zorb40::zorb40) and the manual
page zorb40(3) for programs that call libzorb40.")

include(CPack)
