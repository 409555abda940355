# JNI tests on a real JVM: each group runs in a child JVM under -Xcheck:jni
# against the local library variant and the platform simulator on a free port.
# A JVM cannot load a sanitizer build without preloading the runtime, so the
# sanitizer build skips them.
if(ZENTRO_SANITIZE OR NOT TARGET zentro_spec_sdk_java OR NOT TARGET zentro-sim)
  return()
endif()

include(UseJava)
set(CMAKE_JAVA_COMPILE_FLAGS --release 17 -Xlint:all,-path -Werror)
set(ZENTRO_JAVA_TEST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/java)

# The layer's own sources with test entry points, so the conversions and the
# cache can be called from Java without exporting them from the library.
add_library(zentro_jni_support_test MODULE
  ${ZENTRO_JAVA_TEST_DIR}/jni_support_test.cpp
  ${PROJECT_SOURCE_DIR}/bindings/jni/jni_string.cpp
  ${PROJECT_SOURCE_DIR}/bindings/jni/jni_class_member.cpp
  ${PROJECT_SOURCE_DIR}/bindings/jni/jni_env_wrapper.cpp)
target_include_directories(zentro_jni_support_test PRIVATE
  ${PROJECT_SOURCE_DIR}/include ${ZENTRO_PUBLIC_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/bindings/jni
  ${JNI_INCLUDE_DIRS})
target_link_libraries(zentro_jni_support_test PRIVATE Threads::Threads ${CMAKE_DL_LIBS})

file(GLOB ZENTRO_JAVA_TEST_SOURCES CONFIGURE_DEPENDS
  ${ZENTRO_JAVA_TEST_DIR}/com/velmora/zentro/*.java
  ${ZENTRO_JAVA_TEST_DIR}/com/velmora/zentro/support/*.java)
add_jar(zentro_jni_tests
  SOURCES ${ZENTRO_JAVA_TEST_SOURCES}
  INCLUDE_JARS zentro_spec_sdk_java
  OUTPUT_NAME zentro-jni-tests)

# A SpecSDK without the field "response"; it shares the real class's name, so
# it lives in a jar of its own and runs in a JVM of its own.
file(GLOB ZENTRO_JAVA_NOFIELD_SOURCES CONFIGURE_DEPENDS
  ${ZENTRO_JAVA_TEST_DIR}/nofield/com/velmora/zentro/*.java)
add_jar(zentro_jni_nofield_test
  SOURCES ${ZENTRO_JAVA_NOFIELD_SOURCES}
  OUTPUT_NAME zentro-jni-nofield-test)

# ctest does not build; these make sure "make all" leaves everything in place.
add_custom_target(zentro_java_tests ALL DEPENDS
  zentro_jni_tests zentro_jni_nofield_test zentro_jni_support_test
  zentro_spec_sdk_local zentro-sim)

get_target_property(_zentro_sdk_jar zentro_spec_sdk_java JAR_FILE)
get_target_property(_zentro_tests_jar zentro_jni_tests JAR_FILE)
get_target_property(_zentro_nofield_jar zentro_jni_nofield_test JAR_FILE)

foreach(group handles invoke nofield callback util debug support options options_race status cleaner
    proxy async)
  add_test(NAME java_jni_${group}
    COMMAND ${ZENTRO_JAVA_TEST_DIR}/run_java_test.sh ${Java_JAVA_EXECUTABLE} ${group}
      -Dzentro.library=$<TARGET_FILE:zentro_spec_sdk_local>
      -Dzentro.supportLibrary=$<TARGET_FILE:zentro_jni_support_test>
      -Dzentro.sim=$<TARGET_FILE:zentro-sim>
      -Dzentro.keyFile=${ZENTRO_LOCAL_SECRET_KEY_FILE}
      -Dzentro.classpath=${_zentro_tests_jar}:${_zentro_sdk_jar}
      -Dzentro.nofieldClasspath=${_zentro_nofield_jar}
      -Dzentro.version=${PROJECT_VERSION}
      -cp ${_zentro_tests_jar}:${_zentro_sdk_jar})
  # The lock guards the local variant's key file, which the driver writes.
  set_tests_properties(java_jni_${group} PROPERTIES
    RESOURCE_LOCK zentro_local TIMEOUT 180)
endforeach()
