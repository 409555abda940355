# The core is compiled once into an object library with hidden visibility.
# Each variant (shipped, local) adds its own endpoint configuration object and
# links a shared library from both.

file(GLOB ZENTRO_CORE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib/*.cpp
  ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib/util/*.cpp
  ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib/util/md5/*.cpp
  ${CMAKE_SOURCE_DIR}/bindings/c/*.cpp
  ${CMAKE_SOURCE_DIR}/bindings/jni/*.cpp)
list(FILTER ZENTRO_CORE_SOURCES EXCLUDE REGEX "spec_config\\.cpp$")

add_library(zentro_core OBJECT ${ZENTRO_CORE_SOURCES})
target_compile_definitions(zentro_core PUBLIC ZENTRO_COMPILE_LIBRARY)
target_include_directories(zentro_core PUBLIC
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib
  ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib/util
  ${CMAKE_SOURCE_DIR}/bindings/c
  ${CMAKE_SOURCE_DIR}/bindings/jni
  ${JNI_INCLUDE_DIRS})
target_link_libraries(zentro_core PUBLIC
  PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
target_include_directories(zentro_core SYSTEM PUBLIC ${RAPIDJSON_INCLUDE_DIRS})

# zentro_add_variant(NAME host debug_host port key_file)
# Makes NAME_config (the endpoint constants) and the shared library NAME.
function(zentro_add_variant name host debug_host port key_file)
  set(ZENTRO_VARIANT ${name})
  set(ZENTRO_CFG_API_HOST ${host})
  set(ZENTRO_CFG_DEBUG_HOST ${debug_host})
  set(ZENTRO_CFG_API_PORT ${port})
  set(ZENTRO_CFG_SECRET_KEY_FILE ${key_file})
  set(config_dir ${CMAKE_BINARY_DIR}/variants/${name})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/zentro_config.h.in ${config_dir}/zentro_config.h @ONLY)

  add_library(${name}_config OBJECT ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib/spec_config.cpp)
  target_compile_definitions(${name}_config PRIVATE ZENTRO_COMPILE_LIBRARY)
  target_include_directories(${name}_config PRIVATE ${config_dir}
    ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib)

  add_library(${name} SHARED $<TARGET_OBJECTS:zentro_core> $<TARGET_OBJECTS:${name}_config>)
  target_link_libraries(${name} PRIVATE zentro_core)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/include)
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/exports.map)
  # The version script keeps standard-library template instances and the
  # like out of the dynamic symbol table; the export macro decides the rest.
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/exports.map
    -Wl,--no-undefined -Wl,--exclude-libs,ALL)
endfunction()

zentro_add_variant(zentro_spec_sdk "${ZENTRO_API_HOST}" "${ZENTRO_DEBUG_HOST}"
  "${ZENTRO_API_PORT}" "${ZENTRO_SECRET_KEY_FILE}")
zentro_add_variant(zentro_spec_sdk_local "${ZENTRO_LOCAL_API_HOST}"
  "${ZENTRO_LOCAL_DEBUG_HOST}" "${ZENTRO_LOCAL_API_PORT}"
  "${ZENTRO_LOCAL_SECRET_KEY_FILE}")

# A static form of the local variant for unit tests that reach internals.
add_library(zentro_local_static STATIC $<TARGET_OBJECTS:zentro_core>
  $<TARGET_OBJECTS:zentro_spec_sdk_local_config>)
target_link_libraries(zentro_local_static PUBLIC zentro_core)

include(GNUInstallDirs)
install(TARGETS zentro_spec_sdk LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/ZentroSpecSdk.h include/ZentroSpecSdk_C.h include/zentro_export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zentro)
install(DIRECTORY lib_src/cpp_lib/util/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zentro/util
  FILES_MATCHING PATTERN "i*.h" PATTERN "iAESCode.h" EXCLUDE)
