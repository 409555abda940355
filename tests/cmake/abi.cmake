# The library binds the calls between its own exported functions inside
# itself: a host program that defines an Invoke and an IsOk of its own still
# gets the library's results through the JNI and C layers (tests/abi). The
# virtual machine cannot load a sanitizer build, so that build skips it.
if(ZENTRO_SANITIZE OR NOT TARGET zentro_spec_sdk_java)
  return()
endif()
get_filename_component(_zentro_jdk ${ZENTRO_JNI_INCLUDE_DIR} DIRECTORY)
find_library(ZENTRO_LIBJVM jvm HINTS ${_zentro_jdk}/lib/server NO_DEFAULT_PATH)
if(NOT ZENTRO_LIBJVM)
  message(STATUS "No libjvm: the interposition test is skipped")
  return()
endif()

include(UseJava)
add_jar(zentro_interpose_check
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/abi/InterposeCheck.java
  INCLUDE_JARS zentro_spec_sdk_java
  OUTPUT_NAME zentro-interpose-check)

add_executable(interpose_host ${CMAKE_CURRENT_SOURCE_DIR}/abi/interpose_host.cpp)
target_include_directories(interpose_host PRIVATE ${JNI_INCLUDE_DIRS})
target_link_libraries(interpose_host PRIVATE ${ZENTRO_LIBJVM})
# The stand-ins must be in the program's dynamic symbol table, where the
# dynamic linker would find them first.
set_target_properties(interpose_host PROPERTIES ENABLE_EXPORTS ON)
add_dependencies(interpose_host zentro_interpose_check zentro_spec_sdk_java zentro_spec_sdk)

get_target_property(_zentro_sdk_jar zentro_spec_sdk_java JAR_FILE)
get_target_property(_zentro_check_jar zentro_interpose_check JAR_FILE)
add_test(NAME abi_interposition
  COMMAND interpose_host ${_zentro_sdk_jar} ${_zentro_check_jar}
          $<TARGET_FILE:zentro_spec_sdk>)
set_tests_properties(abi_interposition PROPERTIES TIMEOUT 120
  FAIL_REGULAR_EXPRESSION "WARNING")
