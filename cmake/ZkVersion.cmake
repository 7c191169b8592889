# The release as the modules and the tool state it. The version itself is the project's
# (project() in the top-level CMakeLists.txt); nothing here depends on the build.
include_guard(GLOBAL)

set(ZK_PRODUCT "zelvankor")
set(ZK_COMPANY "the zelvankor developers")
set(ZK_COPYRIGHT "Copyright (c) 2026 the zelvankor developers")

# zelvankor/version.h, for code that prints or checks the version.
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${CMAKE_BINARY_DIR}/generated/zelvankor/version.h @ONLY)
add_library(zk_version INTERFACE)
target_include_directories(zk_version INTERFACE ${CMAKE_BINARY_DIR}/generated)

#   zk_version_resource(target DESCRIPTION text)
# gives a Windows module its VERSIONINFO resource.
function(zk_version_resource target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DESCRIPTION" "")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(ZK_RC_FILE_TYPE VFT_DLL)
    set(ZK_RC_FILE_NAME ${target}.dll)
  else()
    set(ZK_RC_FILE_TYPE VFT_APP)
    set(ZK_RC_FILE_NAME ${target}.exe)
  endif()
  set(ZK_RC_INTERNAL_NAME ${target})
  set(ZK_RC_DESCRIPTION "${arg_DESCRIPTION}")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/versioninfo.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
endfunction()
