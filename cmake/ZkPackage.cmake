# What a user receives: the DLL, zelvankor-check, the user's guide and SHA256SUMS, in
# zelvankor-<version>-win32.zip (scripts/package.sh); beside it, for developers,
# zelvankor-<version>-win32-symbols.zip with the two programs' debugging information
# (cmake/ZkDebugInfo.cmake). Two builds of one commit give the same zips: no build time
# or path goes in, the files go in sorted by name, and package.sh sets
# SOURCE_DATE_EPOCH, which CPack gives every file as its times.
include_guard(GLOBAL)

set(zk_guide ${PROJECT_SOURCE_DIR}/docs/GUIDE.txt)
set(zk_shipped zelvankor.dll zelvankor-check.exe GUIDE.txt)

install(TARGETS zelvankor zelvankor-check
        RUNTIME DESTINATION . COMPONENT release
        # Nothing links against the DLL, so its import library stays out.
        ARCHIVE DESTINATION lib COMPONENT import_library EXCLUDE_FROM_ALL)
install(FILES ${zk_guide} DESTINATION . COMPONENT release)
install(FILES ${ZK_SYMBOLS_DIR}/zelvankor.dll.debug ${ZK_SYMBOLS_DIR}/zelvankor-check.exe.debug
        DESTINATION . COMPONENT symbols EXCLUDE_FROM_ALL)
# Which programs the symbols belong to: `sha256sum -c programs.sha256` in the unpacked
# release says whether they match (the check also names its file by .gnu_debuglink).
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(sums \"\")
  foreach(file zelvankor.dll zelvankor-check.exe)
    file(SHA256 \"${CMAKE_BINARY_DIR}/bin/\${file}\" hash)
    string(APPEND sums \"\${hash}  \${file}\\n\")
  endforeach()
  message(STATUS \"Installing: \${dir}/programs.sha256\")
  file(WRITE \"\${dir}/programs.sha256\" \"\${sums}\")
  file(CHMOD \"\${dir}/programs.sha256\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
" COMPONENT symbols EXCLUDE_FROM_ALL)
# After the files it lists, from the bytes installed: `sha256sum -c` format.
install(CODE "
  set(dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(sums \"\")
  foreach(file ${zk_shipped})
    file(SHA256 \"\${dir}/\${file}\" hash)
    string(APPEND sums \"\${hash}  \${file}\\n\")
  endforeach()
  message(STATUS \"Installing: \${dir}/SHA256SUMS\")
  file(WRITE \"\${dir}/SHA256SUMS\" \"\${sums}\")
  file(CHMOD \"\${dir}/SHA256SUMS\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
" COMPONENT release)

# The packaging scripts build what they package first; installing must not build the tests.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME zelvankor)
set(CPACK_PACKAGE_VENDOR "${ZK_COMPANY}")
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGE_CHECKSUM SHA256)  # zelvankor-<version>-win32.zip.sha256 beside each
set(CPACK_VERBATIM_VARIABLES ON)
# Installed as a component, CPack lists the files sorted by name; otherwise in the order
# the file system hands them out, which differs between machines.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# One zip per component, named here rather than after the component.
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_COMPONENTS_ALL release symbols)
set(CPACK_ARCHIVE_RELEASE_FILE_NAME zelvankor-${PROJECT_VERSION}-win32)
set(CPACK_ARCHIVE_SYMBOLS_FILE_NAME zelvankor-${PROJECT_VERSION}-win32-symbols)
include(CPack)
