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
set_tests_properties(staged_install PROPERTIES TIMEOUT 300)
