add_library(strova_sanitizers INTERFACE)
if(STROVA_SANITIZE)
  target_compile_options(strova_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(strova_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
