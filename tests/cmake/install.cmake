# The install as an outside project sees it (tests/install): a staged prefix,
# its headers compiled alone, the CMake package and pkg-config file, and the
# consumer programs of examples/consumers built against it.
if(NOT ZENTRO_INSTALL OR ZENTRO_SANITIZE)
  # The sanitizer build installs nothing new; the consumers are built
  # without sanitizers and cannot load its library.
  return()
endif()
set(_zentro_install_java)
if(TARGET zentro_spec_sdk_java)
  set(_zentro_install_java ${Java_JAVAC_EXECUTABLE} ${Java_JAVA_EXECUTABLE})
endif()
add_test(NAME staged_install
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/staged_install_test.sh
          ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_BINARY_DIR}/staged_install ${ZENTRO_JNI_INCLUDE_DIR}
          ${_zentro_install_java})
# The compilers it runs keep both cores busy, and the end-to-end tests of the
# local variant (zentro_local) have a 5 s read timeout that valgrind's slow
# start of TLS can overrun on a loaded machine: they take turns.
set_tests_properties(staged_install PROPERTIES TIMEOUT 300
  RESOURCE_LOCK zentro_local)

# The Debian packages (tests/install/packages_test.sh): lintian, contents,
# computed dependencies, and the C++ consumer built against them unpacked.
add_test(NAME deb_packages
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/packages_test.sh
          ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/deb_packages)
set_tests_properties(deb_packages PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
  RESOURCE_LOCK zentro_local)

# The source tree inside another project (add_subdirectory). It compiles the
# library once more in a build tree of its own (one compiler at a time, and
# not beside the timing-bound tests of the local variant, as above).
add_test(NAME add_subdirectory_use
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/install/subproject_test.sh
          ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/subproject)
set_tests_properties(add_subdirectory_use PROPERTIES TIMEOUT 600 RESOURCE_LOCK zentro_local)
