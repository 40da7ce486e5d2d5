# Every project target links transit_warnings PRIVATE-ly.
add_library(transit_warnings INTERFACE)
target_compile_options(transit_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${TRANSIT_WERROR}>:-Werror>)
