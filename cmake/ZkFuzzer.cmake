# The settings every libFuzzer target of this project shares: C++20, address and
# undefined-behaviour sanitizers, and no recovery, so the first finding stops the run.
# The fuzzing builds are projects of their own, configured with clang++ by their scripts;
# each includes this file.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

get_filename_component(ZK_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# zk_add_fuzzer(NAME SOURCE...) with sources relative to the project root.
function(zk_add_fuzzer name)
  list(TRANSFORM ARGN PREPEND ${ZK_ROOT}/)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${ZK_ROOT})
  target_compile_options(${name} PRIVATE
    -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
