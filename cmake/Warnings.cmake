add_library(strova_warnings INTERFACE)
target_compile_options(strova_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough
  -Wcast-qual -Wmissing-declarations
  # GCC 12 reports std::string copies inlined at -O2 as overlapping
  # (GCC bug 105329); the warning is noise there.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>
  $<$<BOOL:${STROVA_WERROR}>:-Werror>)
