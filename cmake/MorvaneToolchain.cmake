# SPDX-License-Identifier: LGPL-3.0-or-later
# What the build asks of the compiler and the linker, each checked before use.
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# The arithmetic of the solver and the renderers is fixed to the bit:
# products and sums are rounded one by one, so no contraction into fused
# multiply-adds, whatever the compiler and the target. Not negotiable.
check_cxx_compiler_flag(-ffp-contract=off MORVANE_CXX_FP_CONTRACT_OFF)
check_c_compiler_flag(-ffp-contract=off MORVANE_C_FP_CONTRACT_OFF)
if(NOT MORVANE_CXX_FP_CONTRACT_OFF OR NOT MORVANE_C_FP_CONTRACT_OFF)
  message(FATAL_ERROR "The compiler must accept -ffp-contract=off: the results are "
                      "defined by float32/float64 arithmetic without contractions.")
endif()
add_compile_options(-ffp-contract=off)

# x87 arithmetic keeps 80-bit intermediates, which changes results; on
# 32-bit x86 the SSE2 unit computes in float32 and float64 as written.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|X86)$")
  check_cxx_compiler_flag("-msse2 -mfpmath=sse" MORVANE_SSE2_MATH)
  if(MORVANE_SSE2_MATH)
    add_compile_options(-msse2 -mfpmath=sse)
  else()
    message(WARNING "No SSE2 arithmetic: results may differ from other targets in the last bits.")
  endif()
endif()

add_compile_options(-Wall -Wextra)
# Warnings fail CI and developer builds (scripts/test.sh turns this on), not
# the build of someone who only wants the module.
option(MORVANE_WERROR "Treat compiler warnings as errors" OFF)
if(MORVANE_WERROR)
  add_compile_options(-Werror)
endif()

# Function variants chosen by the loader at run time (the solver's vector
# loops); needs the compiler's target_clones and the C library's ifuncs.
check_cxx_source_compiles([[
  __attribute__((target_clones("avx2", "default"))) int twice(int x) { return 2 * x; }
  int main() { return twice(0); }
]] MORVANE_HAVE_TARGET_CLONES)

# Linker options of the module, each used only where the linker takes it.
set(MORVANE_MODULE_LINK_OPTIONS "")
foreach(_flag IN ITEMS
    "--version-script=${PROJECT_SOURCE_DIR}/cmake/morvane.map"
    "-Bsymbolic"
    "--no-undefined"
    "-soname,morvane.so")
  string(MAKE_C_IDENTIFIER "MORVANE_LD_${_flag}" _var)
  check_linker_flag(CXX "LINKER:${_flag}" ${_var})
  if(${_var})
    list(APPEND MORVANE_MODULE_LINK_OPTIONS "LINKER:${_flag}")
  endif()
endforeach()
