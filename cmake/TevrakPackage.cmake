# What a user takes away: `cmake --install build --prefix P` and the CPack packages.
#
# On Windows a ZIP (`cpack -G ZIP` in the build folder): tevrak.dll and tevrak-host.exe side
# by side at the top (the host finds the DLL beside itself), a build note naming the calling
# convention, the README, the documents under docs/, the scenarios under examples/ and the
# Python package under python/.
#
# On Linux the layout of a prefix: P/bin/tevrak-host, P/lib/tevrak/libtevrak.so (where the
# installed host finds it), and under P/share/tevrak/ the README, docs/, examples/ and
# python/. Packed as a Debian package (`cpack --config build/CPackConfig.cmake -G DEB`,
# prefix /usr) and as a ZIP of the same tree.
if(WIN32)
  if(TEVRAK_STDCALL)
    set(TEVRAK_CONVENTION stdcall)
  else()
    set(TEVRAK_CONVENTION cdecl)
  endif()
  set(TEVRAK_PACKAGE_PLATFORM win32-${TEVRAK_CONVENTION})
  # The DLL alone: hosts load it by name, so no import library is shipped.
  install(FILES $<TARGET_FILE:tevrak> DESTINATION .)
  set(TEVRAK_HOST_NOTE "")
  if(TARGET tevrak-host)
    # The reference host, for this convention; without its debugging information, which
    # would make it ten times the size.
    install(TARGETS tevrak-host RUNTIME DESTINATION .)
    if(CMAKE_STRIP)
      install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/$<TARGET_FILE_NAME:tevrak-host>\")")
    endif()
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples
            FILES_MATCHING PATTERN "*.toml" PATTERN "*.csv" PATTERN "*.py")
    set(TEVRAK_HOST_NOTE "tevrak-host.exe: the reference host (catalogue, simulate, sweep, ...), a 32-bit console
program for this DLL; it loads tevrak.dll from its own folder (docs/windows.md)
")
  endif()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/build-info.txt CONTENT
"tevrak ${PROJECT_VERSION}: 32-bit Windows plug-in (tevrak.dll)
Calling convention of the five exports and of the host callbacks: __${TEVRAK_CONVENTION}
Exports (undecorated): UDMInit UDMMain ListNodeInfo2 UDCmodelOpt GetVersionNumber
${TEVRAK_HOST_NOTE}Built with MinGW-w64 GCC for i686; the C and C++ runtimes are linked in statically
")
  install(FILES ${PROJECT_BINARY_DIR}/build-info.txt DESTINATION .)
else()
  set(TEVRAK_PACKAGE_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
  # The plug-in is loaded by name, never linked against: its own folder, not the linker's.
  install(TARGETS tevrak LIBRARY DESTINATION ${TEVRAK_INSTALL_PLUGINDIR})
  if(TARGET tevrak-host)
    install(TARGETS tevrak-host RUNTIME DESTINATION ${TEVRAK_INSTALL_BINDIR})
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${TEVRAK_INSTALL_DATADIR}/examples
            FILES_MATCHING PATTERN "*.toml" PATTERN "*.csv" PATTERN "*.py")
  endif()
endif()

# The ZIP for Windows has a short README of its own (unpack, run, gnuplot, the DLL into the
# host simulator); the Linux package the project's README.
if(WIN32)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/README-windows.md DESTINATION . RENAME README.md)
else()
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${TEVRAK_INSTALL_DATADIR} OPTIONAL)
endif()
# Every document (the DLL on Windows, the parameters, the host and its commands) with its
# pictures.
file(GLOB TEVRAK_DOCUMENTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${TEVRAK_DOCUMENTS} DESTINATION ${TEVRAK_INSTALL_DATADIR}/docs)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/images DESTINATION ${TEVRAK_INSTALL_DATADIR}/docs OPTIONAL)
# The Python package, to install with pip from the unpacked folder (docs/python.md).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python DESTINATION ${TEVRAK_INSTALL_DATADIR}
        PATTERN "__pycache__" EXCLUDE PATTERN "*.egg-info" EXCLUDE PATTERN "build" EXCLUDE)

set(CPACK_PACKAGE_NAME tevrak)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME tevrak-${PROJECT_VERSION}-${TEVRAK_PACKAGE_PLATFORM})
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
if(NOT WIN32)
  # Packages carry no debugging information (a tenth of the size).
  set(CPACK_STRIP_FILES ON)
  # The Debian package, installed under /usr: build/tevrak_VERSION-1_ARCH.deb.
  set(TEVRAK_PACKAGE_MAINTAINER "tevrak developers <tevrak@example.org>" CACHE STRING
      "The Maintainer field of the Debian package: a name and an address")
  set(CPACK_DEBIAN_PACKAGE_NAME tevrak)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TEVRAK_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The long description, below the summary line (CPACK_PACKAGE_DESCRIPTION_SUMMARY).
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "The rigidity element as a plug-in library (/usr/lib/tevrak/libtevrak.so) for a host
simulator of 1-D physical networks, and tevrak-host, the reference host: simulates
scenarios, sweeps force curves, writes, checks and fits parameter lists, linearises
networks, runs parameter studies. Documents and examples in /usr/share/tevrak.")
  # gnuplot draws the plots; without it the host writes the plot scripts and says so.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gnuplot)
  # The libraries the host and the plug-in link, found by dpkg-shlibdeps (package dpkg-dev,
  # installed by scripts/install-deps.sh); without it, the ones this build links.
  find_program(TEVRAK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(TEVRAK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()
include(CPack)
