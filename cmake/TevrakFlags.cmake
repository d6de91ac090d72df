# Compiler switches shared by every target of the project.

# Reproducible floating point: no fused multiply-add, no fast-math; SSE2 on 32-bit x86,
# so that the Linux and Windows builds compute the same bits.
add_compile_options(-ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "i[3-6]86|x86$" OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(TEVRAK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all)
endif()

# Warnings of the project's own targets; errors when TEVRAK_WERROR is on.
function(tevrak_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                         -Wno-sign-conversion -Wcast-align -Wnull-dereference)
  if(TEVRAK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The plug-in's own code: no exceptions, no RTTI, nothing visible by default.
function(tevrak_plugin_code target)
  tevrak_warnings(${target})
  target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti $<$<NOT:$<CONFIG:Debug>>:-O3>)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                        VISIBILITY_INLINES_HIDDEN ON)
endfunction()
