# The reference host's header-only libraries (toml++, CLI11, Eigen) in a cross build.
#
# They are installed for the build machine (Debian: /usr/include/toml++, /usr/include/CLI,
# /usr/include/eigen3); the cross compiler must not see the build machine's /usr/include
# itself, whose C library headers are not its own. So each library's folder is linked
# (copied where links are not possible) into one staging folder in the build tree, and
# that folder alone goes on the include path. Sets TEVRAK_TOMLPP_INCLUDE_DIR,
# TEVRAK_CLI11_INCLUDE_DIR and TEVRAK_EIGEN_INCLUDE_DIR to it for the libraries found.
#
# TEVRAK_BUILD_MACHINE_INCLUDE: where the libraries are searched (default /usr/include
# and /usr/local/include).
set(TEVRAK_BUILD_MACHINE_INCLUDE /usr/include /usr/local/include CACHE STRING
    "Build-machine folders holding toml++/, CLI/ and eigen3/Eigen/ for the cross-built host")
set(TEVRAK_CROSS_HEADERS ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TEVRAK_CROSS_HEADERS})

# tevrak_stage_headers(VARIABLE PROBE SUFFIX FOLDER...): finds PROBE below one of the
# build machine's include folders (or their SUFFIX subfolder, "" for none) and stages the
# FOLDERs beside it that are there.
function(tevrak_stage_headers variable probe suffix)
  if(${variable} AND NOT ${variable} STREQUAL TEVRAK_CROSS_HEADERS)
    return()  # given by the user
  endif()
  find_path(TEVRAK_BUILD_MACHINE_${variable} ${probe} PATHS ${TEVRAK_BUILD_MACHINE_INCLUDE}
            PATH_SUFFIXES ${suffix} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  set(found ${TEVRAK_BUILD_MACHINE_${variable}})
  if(NOT found)
    return()
  endif()
  foreach(folder ${ARGN})
    if(EXISTS ${found}/${folder} AND NOT EXISTS ${TEVRAK_CROSS_HEADERS}/${folder})
      file(CREATE_LINK ${found}/${folder} ${TEVRAK_CROSS_HEADERS}/${folder} RESULT linked SYMBOLIC)
      if(NOT linked EQUAL 0)
        file(COPY ${found}/${folder} DESTINATION ${TEVRAK_CROSS_HEADERS})
      endif()
    endif()
  endforeach()
  set(${variable} ${TEVRAK_CROSS_HEADERS} CACHE PATH "staged headers: ${ARGN}" FORCE)
endfunction()

tevrak_stage_headers(TEVRAK_TOMLPP_INCLUDE_DIR toml++/toml.h "" toml++)
tevrak_stage_headers(TEVRAK_CLI11_INCLUDE_DIR CLI/CLI.hpp "" CLI)
# Eigen with its unsupported modules (the Levenberg-Marquardt solver of the fitting).
tevrak_stage_headers(TEVRAK_EIGEN_INCLUDE_DIR Eigen/Sparse eigen3 Eigen unsupported)
