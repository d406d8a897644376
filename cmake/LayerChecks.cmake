# Tests that the layers hold: a wrong-way include fails both the build and
# scripts/check-layers.sh.

# Each probe is a source of a module's target that includes a header that
# module may not see; building it must fail on that very header. The last
# one includes an allowed header and must build, so the others fail for the
# right reason.
set(layer_probes
  "zem_storage driver/playback.h fails"
  "zem_runtime storage/storage_block.h fails"
  "zem_display anim/frame_decoder.h fails"
  "zem_pc storage/storage_block.h fails"
  "zem_host display/video_modes.h fails"
  "zem_strip runtime/status.h fails"
  "zem_codec anim/anim_file.h fails"
  "zem_display format/zem_format.h fails"
  "zem_strip format/zem_format.h fails"
  "zem_storage runtime/status.h builds")
set(probe_dir ${PROJECT_BINARY_DIR}/layer_probes)
foreach(probe IN LISTS layer_probes)
  separate_arguments(probe)
  list(GET probe 0 module)
  list(GET probe 1 header)
  list(GET probe 2 outcome)
  string(MAKE_C_IDENTIFIER "${module}_${header}" name)
  file(WRITE ${probe_dir}/${name}.cpp "#include \"${header}\"\n")
  add_library(probe_${name} OBJECT EXCLUDE_FROM_ALL ${probe_dir}/${name}.cpp)
  target_link_libraries(probe_${name} PRIVATE ${module})
  add_test(NAME layers.${module}.${header}
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target probe_${name})
  # Only one build of the tree at a time.
  set_tests_properties(layers.${module}.${header} PROPERTIES LABELS unit RESOURCE_LOCK build_tree)
  if(outcome STREQUAL "fails")
    string(REPLACE "." "\\." pattern "${header}: No such file or directory")
    set_tests_properties(layers.${module}.${header} PROPERTIES PASS_REGULAR_EXPRESSION "${pattern}")
  endif()
endforeach()

# The script, on the project's tree and on a copy of its layers with two
# wrong-way includes and one that tools may make.
add_test(NAME layers.check_script COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh)
set(fixture ${PROJECT_BINARY_DIR}/layer_fixture)
configure_file(${PROJECT_SOURCE_DIR}/src/layers.txt ${fixture}/layers.txt COPYONLY)
file(WRITE ${fixture}/storage/block.h "#include \"runtime/status.h\"\n#include \"driver/playback.h\"\n")
file(WRITE ${fixture}/anim/strip/decode.h "#include \"anim/anim_file.h\"\n")
file(WRITE ${fixture}/tools/session.h "#include \"driver/playback.h\"\n")
add_test(NAME layers.check_script_catches COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh ${fixture})
set_tests_properties(layers.check_script_catches PROPERTIES WILL_FAIL TRUE)
add_test(NAME layers.check_script_names COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-layers.sh ${fixture})
set_tests_properties(layers.check_script_names PROPERTIES PASS_REGULAR_EXPRESSION
  "anim/strip/decode.h \\(anim/strip\\) includes anim/anim_file.h \\(anim\\)\nlayers: storage/block.h \\(storage\\) includes driver/playback.h \\(driver\\)\n$")
set_tests_properties(layers.check_script layers.check_script_catches layers.check_script_names
                     PROPERTIES LABELS unit)
