# The core is compiled once into an object library with hidden visibility.
# Each variant (shipped, local) adds its own endpoint configuration object and
# links a shared library from both.
#
# The sources are listed by hand: a new file joins the shipped library by a
# reviewed line here, not by landing in a folder. spec_config.cpp is compiled
# per variant below.
set(ZENTRO_CORE_SOURCES
  lib_src/cpp_lib/api_routes.cpp
  lib_src/cpp_lib/callback_reply.cpp
  lib_src/cpp_lib/callback_sdk.cpp
  lib_src/cpp_lib/debug_mode.cpp
  lib_src/cpp_lib/exchange_limits.cpp
  lib_src/cpp_lib/message_cipher.cpp
  lib_src/cpp_lib/message_stamp.cpp
  lib_src/cpp_lib/random_ids.cpp
  lib_src/cpp_lib/request_envelope.cpp
  lib_src/cpp_lib/response_check.cpp
  lib_src/cpp_lib/sigpipe_guard.cpp
  lib_src/cpp_lib/signer.cpp
  lib_src/cpp_lib/spec_env.cpp
  lib_src/cpp_lib/spec_log.cpp
  lib_src/cpp_lib/spec_sdk.cpp
  lib_src/cpp_lib/transport.cpp
  lib_src/cpp_lib/util/iAESCode.cpp
  lib_src/cpp_lib/util/iBase64.cpp
  lib_src/cpp_lib/util/iNetUtil.cpp
  lib_src/cpp_lib/util/iStrUtil.cpp
  lib_src/cpp_lib/util/md5/iMd5.cpp)
# The C interface, and the JNI exports that stand on it.
set(ZENTRO_BINDING_SOURCES
  bindings/c/ZentroSpecSdk_C.cpp
  bindings/jni/com_velmora_zentro_SpecCallbackSDK.cpp
  bindings/jni/com_velmora_zentro_SpecSDK.cpp
  bindings/jni/com_velmora_zentro_SpecUtil.cpp
  bindings/jni/jni_boundary.cpp
  bindings/jni/jni_class_member.cpp
  bindings/jni/jni_env_wrapper.cpp
  bindings/jni/jni_string.cpp)
list(TRANSFORM ZENTRO_CORE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
list(TRANSFORM ZENTRO_BINDING_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)

# spec_config.h: the version from project(), shared by every variant.
set(ZENTRO_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/spec_config.h.in
  ${ZENTRO_GENERATED_DIR}/spec_config.h @ONLY)

add_library(zentro_core OBJECT ${ZENTRO_CORE_SOURCES} ${ZENTRO_BINDING_SOURCES})
target_compile_definitions(zentro_core PUBLIC ZENTRO_COMPILE_LIBRARY)
target_include_directories(zentro_core PUBLIC
  ${CMAKE_SOURCE_DIR}/include
  ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib
  ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib/util
  ${ZENTRO_GENERATED_DIR}
  ${CMAKE_SOURCE_DIR}/bindings/c
  ${CMAKE_SOURCE_DIR}/bindings/jni
  ${JNI_INCLUDE_DIRS})
target_link_libraries(zentro_core PUBLIC
  PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
target_include_directories(zentro_core SYSTEM PUBLIC ${RAPIDJSON_INCLUDE_DIRS})

# zentro_add_variant(NAME host debug_host port key_file read_timeout_ms
#                    total_deadline_ms)
# Makes NAME_config (the endpoint constants and transport limits) and the
# shared library NAME.
function(zentro_add_variant name host debug_host port key_file read_timeout_ms
         total_deadline_ms)
  set(ZENTRO_VARIANT ${name})
  set(ZENTRO_CFG_READ_TIMEOUT_MS ${read_timeout_ms})
  set(ZENTRO_CFG_TOTAL_DEADLINE_MS ${total_deadline_ms})
  set(ZENTRO_CFG_MAX_ANSWER_BYTES ${ZENTRO_MAX_ANSWER_BYTES})
  set(ZENTRO_CFG_API_HOST ${host})
  set(ZENTRO_CFG_DEBUG_HOST ${debug_host})
  set(ZENTRO_CFG_API_PORT ${port})
  set(ZENTRO_CFG_SECRET_KEY_FILE ${key_file})
  set(config_dir ${CMAKE_BINARY_DIR}/variants/${name})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/zentro_config.h.in ${config_dir}/zentro_config.h @ONLY)

  add_library(${name}_config OBJECT ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib/spec_config.cpp)
  target_compile_definitions(${name}_config PRIVATE ZENTRO_COMPILE_LIBRARY)
  target_include_directories(${name}_config PRIVATE ${config_dir}
    ${ZENTRO_GENERATED_DIR} ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/lib_src/cpp_lib)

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
  "${ZENTRO_API_PORT}" "${ZENTRO_SECRET_KEY_FILE}" "${ZENTRO_READ_TIMEOUT_MS}"
  "${ZENTRO_TOTAL_DEADLINE_MS}")
zentro_add_variant(zentro_spec_sdk_local "${ZENTRO_LOCAL_API_HOST}"
  "${ZENTRO_LOCAL_DEBUG_HOST}" "${ZENTRO_LOCAL_API_PORT}"
  "${ZENTRO_LOCAL_SECRET_KEY_FILE}" "${ZENTRO_LOCAL_READ_TIMEOUT_MS}"
  "${ZENTRO_LOCAL_TOTAL_DEADLINE_MS}")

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
