# The module targets, made from src/layers.txt.
#
# zem_modules(FILE): for each line "module: allowed..." a target zem_<leaf>
# (a static library of the module's .cpp files, or an interface library
# when it has none) whose include path shows the module itself and, through
# its links, the modules it may include, and nothing else. Each module gets
# an include root of its own under the build tree holding one link,
# <root>/<module> -> src/<module>; "*" links every module above it.
function(zem_modules file)
  file(STRINGS ${file} lines REGEX "^[a-z/]+:")
  set(done "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z/]+):(.*)$" _ "${line}")
    set(module ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_2}" allowed)
    separate_arguments(allowed UNIX_COMMAND "${allowed}")
    if(allowed STREQUAL "*")
      set(allowed ${done})
    endif()
    if(module IN_LIST ZEM_MODULES_LEFT_OUT)
      continue()
    endif()
    zem_module(${module} "${allowed}")
    list(APPEND done ${module})
  endforeach()
  set(ZEM_MODULES ${done} PARENT_SCOPE)
endfunction()

function(zem_module_target module out)
  string(REGEX REPLACE ".*/" "" leaf ${module})
  set(${out} zem_${leaf} PARENT_SCOPE)
endfunction()

function(zem_module module allowed)
  zem_module_target(${module} target)
  set(dir ${PROJECT_SOURCE_DIR}/src/${module})
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${module} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${dir} ${root}/${module} SYMBOLIC)

  # The module's own sources; a subfolder that is a module of its own
  # (anim/strip in anim) is left to it.
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  # A build that leaves some files out (the web build: the SDL window and
  # the terminal) names them, as paths under src/, in ZEM_SOURCES_LEFT_OUT.
  foreach(left_out IN LISTS ZEM_SOURCES_LEFT_OUT)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${left_out})
  endforeach()
  file(STRINGS ${PROJECT_SOURCE_DIR}/src/layers.txt lines REGEX "^${module}/[a-z/]+:")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^([a-z/]+):" _ "${line}")
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/src/${CMAKE_MATCH_1}/")
  endforeach()

  set(links "")
  foreach(other IN LISTS allowed)
    zem_module_target(${other} other_target)
    list(APPEND links ${other_target})
  endforeach()
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${root})
    target_link_libraries(${target} PUBLIC zem_options ${links})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${root})
    target_link_libraries(${target} INTERFACE zem_options ${links})
  endif()
endfunction()
