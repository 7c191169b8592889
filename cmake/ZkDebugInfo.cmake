# The shipped programs carry no debugging information: each build moves it, with the
# symbol table, into symbols/<file>.debug and strips the file in bin/, so the tests run
# on the bytes that ship, and the package keeps the symbols in an archive of their own
# (cmake/ZkPackage.cmake) with the SHA-256 of each program they belong to.
include_guard(GLOBAL)

set(ZK_SYMBOLS_DIR ${CMAKE_BINARY_DIR}/symbols)

#   zk_split_debug_info(target [NO_DEBUGLINK])
# The program keeps a .gnu_debuglink naming its symbol file and that file's CRC-32, where
# gdb and objdump find and verify it, unless NO_DEBUGLINK: then the file keeps the layout
# the linker's -s gives it, the relocations last and no COFF string table (objcopy would
# otherwise add one for the name ".eh_frame").
function(zk_split_debug_info target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_DEBUGLINK" "" "")
  set(link --add-gnu-debuglink=${ZK_SYMBOLS_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
  if(arg_NO_DEBUGLINK)
    set(link --long-section-names disable)
  endif()
  set(file $<TARGET_FILE:${target}>)
  set(debug ${ZK_SYMBOLS_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
  # objcopy stamps a PE file it writes with the time unless SOURCE_DATE_EPOCH says
  # otherwise; 0 is what the linker wrote (--no-insert-timestamp).
  set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ZK_SYMBOLS_DIR}
    COMMAND ${objcopy} --only-keep-debug ${file} ${debug}
    COMMAND ${objcopy} --strip-all ${link} ${file}
    COMMENT "Moving the debugging information of ${target} to symbols/"
    VERBATIM)
endfunction()
