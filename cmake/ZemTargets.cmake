# Shared compile settings for every target of the project.
add_library(zem_options INTERFACE)
target_compile_options(zem_options INTERFACE
  -Wall -Wextra -Wshadow -Wconversion -Wimplicit-fallthrough
  -Wno-sign-conversion)
if(ZEM_WERROR)
  target_compile_options(zem_options INTERFACE -Werror)
endif()
target_include_directories(zem_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# zem_library(NAME DIR [LINK libs...]): a static library of every .cpp under
# src/DIR (recursively unless NORECURSE), except *_main.cpp files.
function(zem_library name dir)
  cmake_parse_arguments(ARG "NORECURSE" "" "LINK;EXCLUDE" ${ARGN})
  if(ARG_NORECURSE)
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  endif()
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC zem_options ${ARG_LINK})
endfunction()
