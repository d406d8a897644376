# In ordinary builds every fuzz target also becomes replay_NAME, a plain program
# that runs the saved inputs of fuzz/regressions/NAME/ through the same entry
# point; each is a CTest case labelled fuzz-regression.
file(GLOB fuzz_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(source IN LISTS fuzz_sources)
  get_filename_component(name ${source} NAME_WE)
  add_executable(replay_${name} ${source} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE zem_tools)
  set(dir ${PROJECT_SOURCE_DIR}/fuzz/regressions/${name})
  add_test(NAME fuzz_regression.${name} COMMAND replay_${name} ${dir})
  set_tests_properties(fuzz_regression.${name} PROPERTIES LABELS fuzz-regression)
endforeach()
