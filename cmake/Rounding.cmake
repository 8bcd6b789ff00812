# The rounding rules of every target, the project's and the stand-alone bank generator's: the audio
# path and the bank must round exactly as written. No contraction into fused multiply-adds, no
# fast-math, and SSE2 arithmetic (not x87) on 32-bit x86.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)$")
  add_compile_options(-msse2 -mfpmath=sse)
endif()
