# What a user takes away: `cmake --install` and a CPack ZIP (`cpack -G ZIP` in the build
# folder). On Windows: tevrak.dll at the top, a build note naming the calling convention,
# the README and the documents under docs/. On Linux the same with libtevrak.so.
if(WIN32)
  if(TEVRAK_STDCALL)
    set(TEVRAK_CONVENTION stdcall)
  else()
    set(TEVRAK_CONVENTION cdecl)
  endif()
  set(TEVRAK_PACKAGE_PLATFORM win32-${TEVRAK_CONVENTION})
  # The DLL alone: hosts load it by name, so no import library is shipped.
  install(FILES $<TARGET_FILE:tevrak> DESTINATION .)
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/build-info.txt CONTENT
"tevrak ${PROJECT_VERSION}: 32-bit Windows plug-in (tevrak.dll)
Calling convention of the five exports and of the host callbacks: __${TEVRAK_CONVENTION}
Exports (undecorated): UDMInit UDMMain ListNodeInfo2 UDCmodelOpt GetVersionNumber
Built with MinGW-w64 GCC for i686; the C and C++ runtimes are linked in statically
")
  install(FILES ${PROJECT_BINARY_DIR}/build-info.txt DESTINATION .)
else()
  set(TEVRAK_PACKAGE_PLATFORM linux-${CMAKE_SYSTEM_PROCESSOR})
  install(TARGETS tevrak LIBRARY DESTINATION lib)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/docs/windows.md DESTINATION docs OPTIONAL)
# The parameter reference, once it is written.
install(FILES ${PROJECT_SOURCE_DIR}/docs/parameters.md DESTINATION docs OPTIONAL)

set(CPACK_PACKAGE_NAME tevrak)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME tevrak-${PROJECT_VERSION}-${TEVRAK_PACKAGE_PLATFORM})
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR})
include(CPack)
