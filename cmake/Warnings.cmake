add_library(strova_warnings INTERFACE)
target_compile_options(strova_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
  -Wcast-qual -Wmissing-declarations
  $<$<BOOL:${STROVA_WERROR}>:-Werror>)
