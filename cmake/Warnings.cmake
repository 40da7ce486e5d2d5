# Every project target links transit_warnings PRIVATE-ly.
add_library(transit_warnings INTERFACE)
target_compile_options(transit_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  $<$<BOOL:${TRANSIT_WERROR}>:-Werror>
  # GCC 12 reports std::string concatenation in optimised builds as
  # overlapping memcpy (GCC bug 105329); nothing here uses restrict itself.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
