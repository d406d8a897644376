# Shared compile settings for every target of the project.
add_library(zem_options INTERFACE)
target_compile_options(zem_options INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wimplicit-fallthrough
  -Wno-sign-conversion)
if(ZEM_WERROR)
  target_compile_options(zem_options INTERFACE -Werror)
endif()
