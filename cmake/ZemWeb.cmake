# The web build (preset `web`, emscripten): the player's modules, the virtual
# PC and the page's front end, linked into zemview.js + zemview.wasm beside
# web/index.html in the build folder. The SDL window, the terminal and the
# toolkit are left out; the layers hold as in the default build.
#
# The program's waits yield to the browser through Asyncify: the player runs
# on the page's thread and sleeps with emscripten_sleep, so keys and drawing
# reach it between its steps without a worker or shared memory.

# ZEM_WEB_TESTS: the strip decoders' tests as WebAssembly, run by node
# (ctest --preset web), so that they check the loops the page runs; they
# need the encoder (codec), which the player leaves out.
option(ZEM_WEB_TESTS "Build the strip decoder tests for node" OFF)
if(ZEM_WEB_TESTS)
  set(ZEM_MODULES_LEFT_OUT tools)
else()
  set(ZEM_MODULES_LEFT_OUT codec tools)
endif()
set(ZEM_SOURCES_LEFT_OUT host/window_front_end.cpp host/window_libraries.cpp host/x11_shm_image.cpp host/terminal_front_end.cpp host/terminal_picture.cpp)
include(${PROJECT_SOURCE_DIR}/cmake/ZemLayers.cmake)
zem_modules(${PROJECT_SOURCE_DIR}/src/layers.txt)

# C++ exceptions end the DOS program (pc::ProgramEnded); emscripten leaves
# them off unless asked. Its JavaScript exceptions are the ones Asyncify
# can unwind through; WebAssembly's own (wasm) only serve to measure what
# the choice costs, without Asyncify.
set(ZEM_WEB_EXCEPTIONS js CACHE STRING "C++ exceptions: js (with Asyncify) or wasm")
if(ZEM_WEB_EXCEPTIONS STREQUAL "wasm")
  set(exceptions -fwasm-exceptions)
else()
  set(exceptions -fexceptions)
endif()
# SIMD128 for the strip decoders' wide loops (every browser that runs
# WebAssembly with bulk memory has it).
target_compile_options(zem_options INTERFACE ${exceptions} -mbulk-memory -msimd128
  "SHELL:-include ${PROJECT_SOURCE_DIR}/web/include/zem_web_compat.h")
target_link_options(zem_options INTERFACE ${exceptions} -mbulk-memory -msimd128)

target_link_libraries(zem_runtime PUBLIC "$<LINK_ONLY:zem_pc>")
# Frame dumps and screenshots without libspng: PNGs of stored blocks.
target_include_directories(zem_host PRIVATE ${PROJECT_SOURCE_DIR}/web/include)

add_executable(zemview ${PROJECT_SOURCE_DIR}/src/driver/zemview_web_main.cpp)
target_link_libraries(zemview PRIVATE zem_driver zem_host)
set(ZEM_WEB_ASYNCIFY ON CACHE BOOL "Link with Asyncify (off: for measuring what it costs)")
set(web_link_options
  -sMODULARIZE=1 -sEXPORT_NAME=createZemView -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=67108864
  "-sEXPORTED_RUNTIME_METHODS=['FS','ENV']")
if(ZEM_WEB_ASYNCIFY)
  list(APPEND web_link_options -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=262144)
endif()
# More link options, last (measuring a setting against the build's own).
set(ZEM_WEB_LINK_OPTIONS "" CACHE STRING "Extra link options for zemview.js (last)")
target_link_options(zemview PRIVATE ${web_link_options} ${ZEM_WEB_LINK_OPTIONS})

# The page and its script beside the program.
file(GLOB web_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*.html ${PROJECT_SOURCE_DIR}/web/*.js
     ${PROJECT_SOURCE_DIR}/web/*.css)
foreach(file IN LISTS web_files)
  get_filename_component(name ${file} NAME)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name} DEPENDS ${file}
                     COMMAND ${CMAKE_COMMAND} -E copy ${file} ${PROJECT_BINARY_DIR}/${name})
  list(APPEND web_outputs ${PROJECT_BINARY_DIR}/${name})
endforeach()
add_custom_target(zem_web_page ALL DEPENDS ${web_outputs})
set_target_properties(zemview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

if(ZEM_WEB_TESTS)
  # GoogleTest from Debian's sources, built here as WebAssembly.
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  target_compile_options(gtest PRIVATE ${exceptions})
  target_compile_options(gtest_main PRIVATE ${exceptions})
  # The encoder sizes its tables in 64 bits, which wasm32 narrows; here it
  # only codes the tests' frames. Set on its sources, so that it comes after
  # the warnings zem_options turns on.
  get_target_property(codec_sources zem_codec SOURCES)
  set_source_files_properties(${codec_sources} TARGET_DIRECTORY zem_codec PROPERTIES
                              COMPILE_OPTIONS -Wno-shorten-64-to-32)
  enable_testing()
  foreach(path anim/strip)
    string(REPLACE "/" "_" name ${path})
    file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${path}/*.cpp)
    add_executable(test_${name} ${sources})
    target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(test_${name} PRIVATE zem_codec gtest_main)
    # One file (no fetch of the .wasm, which node's fetch cannot do from a
    # path) that node runs, its exit status the tests' result.
    target_link_options(test_${name} PRIVATE -sSINGLE_FILE=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1
                        -sEXIT_RUNTIME=1)
    # In a folder of their own, apart from the page's files.
    set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    add_test(NAME test_${name} COMMAND test_${name})
    set_tests_properties(test_${name} PROPERTIES LABELS unit)
  endforeach()
endif()
