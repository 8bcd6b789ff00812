# Compiler flags for every target. The audio path must round exactly as written: no contraction into
# fused multiply-adds, no fast-math, and SSE2 arithmetic (not x87) on 32-bit x86.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)

# Paths relative to the checkout in what the compiler writes (debug information, file names), so that
# a build at another place gives the same files.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()

if(WIN32)
  # The modules and programs need nothing beside Windows itself.
  add_link_options(-static-libgcc -static-libstdc++ -static)
  # No link time in the headers: the same sources give the same files.
  add_link_options(-Wl,--no-insert-timestamp)
endif()

if(MIRALUTH_SANITIZE STREQUAL "asan")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(MIRALUTH_SANITIZE STREQUAL "tsan")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
