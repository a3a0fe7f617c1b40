# The format targets: one for each format the game reads from outside, in
# fuzz/<name>_fuzz.cpp, with its seeds in fuzz/seeds/<name>/ (written by
# fuzz_format_seeds). fuzz/CMakeLists.txt builds them for libFuzzer;
# tests/CMakeLists.txt builds each with the seed runner and runs its seeds
# as a test in every build.
set(KELVO_FORMAT_FUZZ_TARGETS save video_set input_script font_record texture_rows sound_rows database_tables
    shape_rows visibility_file)

# kelvo_format_fuzz_target(<name> <program> [main...]): the target's entry in
# <program>, with the extra sources given (the seed runner's main).
function(kelvo_format_fuzz_target name program)
  add_executable(${program} "${CMAKE_SOURCE_DIR}/fuzz/${name}_fuzz.cpp" ${ARGN})
  target_include_directories(${program} PRIVATE "${CMAKE_SOURCE_DIR}")
  # The seed runner looks the target's optional start-up up as a weak symbol,
  # which only works from a file of its own.
  set_target_properties(${program} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${program} PRIVATE fixture_support)
  kelvo_link_engine(${program})
endfunction()
