# What a user receives: the DLL, zelvankor-check, the user's guide and SHA256SUMS, in
# zelvankor-<version>-win32.zip (scripts/package.sh). Two builds of one commit give the
# same zip: no build time or path goes in, the files go in sorted by name, and
# package.sh sets SOURCE_DATE_EPOCH, which CPack gives every file as its times.
include_guard(GLOBAL)

set(zk_guide ${PROJECT_SOURCE_DIR}/docs/GUIDE.txt)
set(zk_shipped zelvankor.dll zelvankor-check.exe GUIDE.txt)

install(TARGETS zelvankor zelvankor-check
        RUNTIME DESTINATION . COMPONENT release
        # Nothing links against the DLL, so its import library stays out.
        ARCHIVE DESTINATION lib COMPONENT import_library EXCLUDE_FROM_ALL)
install(FILES ${zk_guide} DESTINATION . COMPONENT release)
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
set(CPACK_PACKAGE_CHECKSUM SHA256)  # zelvankor-<version>-win32.zip.sha256 beside it
set(CPACK_VERBATIM_VARIABLES ON)
# Installed as a component, CPack lists the files sorted by name; otherwise in the order
# the file system hands them out, which differs between machines.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL release)
include(CPack)
