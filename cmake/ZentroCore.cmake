# The core and the bindings are compiled once, each into an object library
# with hidden visibility. Each variant (shipped, local) adds its own endpoint
# configuration object and links a shared library from the three.
#
# The sources are listed by hand: a new file joins the shipped library by a
# reviewed line here, not by landing in a folder. spec_config.cpp is compiled
# per variant below.
set(ZENTRO_CORE_SOURCES
  lib_src/cpp_lib/client/api_call.cpp
  lib_src/cpp_lib/client/async_call.cpp
  lib_src/cpp_lib/client/async_pool.cpp
  lib_src/cpp_lib/client/call_report.cpp
  lib_src/cpp_lib/client/api_routes.cpp
  lib_src/cpp_lib/callback/callback_reply.cpp
  lib_src/cpp_lib/callback/callback_sdk.cpp
  lib_src/cpp_lib/exchange/connection_pool.cpp
  lib_src/cpp_lib/client/debug_mode.cpp
  lib_src/cpp_lib/exchange/exchange.cpp
  lib_src/cpp_lib/exchange/exchange_clock.cpp
  lib_src/cpp_lib/exchange/exchange_limits.cpp
  lib_src/cpp_lib/exchange/proxy_route.cpp
  lib_src/cpp_lib/exchange/resolver.cpp
  lib_src/cpp_lib/exchange/routed_client.cpp
  lib_src/cpp_lib/common/cpu_budget.cpp
  lib_src/cpp_lib/common/fork_safety.cpp
  lib_src/cpp_lib/message/message_cipher.cpp
  lib_src/cpp_lib/message/message_freshness.cpp
  lib_src/cpp_lib/message/message_stamp.cpp
  lib_src/cpp_lib/message/protocol_headers.cpp
  lib_src/cpp_lib/common/percent_decode.cpp
  lib_src/cpp_lib/common/proxy_url.cpp
  lib_src/cpp_lib/common/random_ids.cpp
  lib_src/cpp_lib/callback/redis_replay_store.cpp
  lib_src/cpp_lib/callback/replay_guard.cpp
  lib_src/cpp_lib/callback/replay_store.cpp
  lib_src/cpp_lib/callback/replay_store_url.cpp
  lib_src/cpp_lib/client/request_envelope.cpp
  lib_src/cpp_lib/client/response_check.cpp
  lib_src/cpp_lib/exchange/server_certificate.cpp
  lib_src/cpp_lib/exchange/sigpipe_guard.cpp
  lib_src/cpp_lib/message/signer.cpp
  lib_src/cpp_lib/common/spec_env.cpp
  lib_src/cpp_lib/common/spec_log.cpp
  lib_src/cpp_lib/common/spec_options.cpp
  lib_src/cpp_lib/client/spec_sdk.cpp
  lib_src/cpp_lib/common/status_text.cpp
  lib_src/cpp_lib/exchange/transport_options.cpp
  lib_src/cpp_lib/util/iAESCode.cpp
  lib_src/cpp_lib/util/iBase64.cpp
  lib_src/cpp_lib/util/iNetUtil.cpp
  lib_src/cpp_lib/util/iStrUtil.cpp
  lib_src/cpp_lib/util/md5/iMd5.cpp)
# The C interface, and the JNI exports that stand on it.
set(ZENTRO_BINDING_SOURCES
  bindings/c/ZentroSpecSdk_C.cpp
  bindings/c/spec_options_c.cpp
  bindings/jni/com_velmora_zentro_SpecCallbackSDK.cpp
  bindings/jni/com_velmora_zentro_SpecSDK.cpp
  bindings/jni/com_velmora_zentro_SpecUtil.cpp
  bindings/jni/jni_boundary.cpp
  bindings/jni/jni_class_member.cpp
  bindings/jni/jni_env_wrapper.cpp
  bindings/jni/jni_string.cpp)
list(TRANSFORM ZENTRO_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM ZENTRO_BINDING_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

# The headers a user of the library includes, and nothing else: the C++ and
# C interfaces, the export macro they use, and the Base64, MD5, string and
# network helpers of namespace Comm that the README offers. Each compiles on
# its own (tests/install). They are installed side by side in one folder
# (include/zentro), which is the folder that the CMake package and the
# pkg-config file put on the include path, so that
# "#include <ZentroSpecSdk.h>" works; the helpers find zentro_export.h next
# to them whichever include path a user chose. The same folder is laid out
# in the build tree for projects that add this source tree with
# add_subdirectory. The JNI layer's headers are internal (its exports serve
# the jar only) and are not among them.
set(ZENTRO_PUBLIC_HEADERS
  include/ZentroSpecSdk.h
  include/ZentroSpecSdk_C.h
  include/zentro_export.h
  lib_src/cpp_lib/util/iBase64.h
  lib_src/cpp_lib/util/iNetUtil.h
  lib_src/cpp_lib/util/iStrUtil.h
  lib_src/cpp_lib/util/md5/iMd5.h)
set(ZENTRO_PUBLIC_INCLUDE_DIR ${PROJECT_BINARY_DIR}/public_include/zentro)
foreach(h ${ZENTRO_PUBLIC_HEADERS})
  get_filename_component(base ${h} NAME)
  configure_file(${PROJECT_SOURCE_DIR}/${h} ${ZENTRO_PUBLIC_INCLUDE_DIR}/${base} COPYONLY)
endforeach()
if(NOT ZENTRO_WITH_JNI)
  list(FILTER ZENTRO_BINDING_SOURCES EXCLUDE REGEX "/bindings/jni/")
endif()
list(TRANSFORM ZENTRO_PUBLIC_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/)
# zentro_version.h: the version macros, generated from the project() line
# into the same folder, and installed with the other public headers.
configure_file(${PROJECT_SOURCE_DIR}/cmake/zentro_version.h.in
  ${ZENTRO_PUBLIC_INCLUDE_DIR}/zentro_version.h @ONLY)
list(APPEND ZENTRO_PUBLIC_HEADERS ${ZENTRO_PUBLIC_INCLUDE_DIR}/zentro_version.h)

# spec_config.h: the version from project(), shared by every variant.
set(ZENTRO_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${PROJECT_SOURCE_DIR}/cmake/spec_config.h.in
  ${ZENTRO_GENERATED_DIR}/spec_config.h @ONLY)

# The core sees the public headers and its own folders, never the bindings:
# the bindings stand on the core, not the other way round.
add_library(zentro_core OBJECT ${ZENTRO_CORE_SOURCES})
target_compile_definitions(zentro_core PUBLIC ZENTRO_COMPILE_LIBRARY)
target_include_directories(zentro_core PUBLIC
  ${PROJECT_SOURCE_DIR}/include
  ${ZENTRO_PUBLIC_INCLUDE_DIR}
  ${PROJECT_SOURCE_DIR}/lib_src/cpp_lib
  ${PROJECT_SOURCE_DIR}/lib_src/cpp_lib/util
  ${ZENTRO_GENERATED_DIR})
target_link_libraries(zentro_core PUBLIC
  PkgConfig::HTTPLIB OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads
  $<LINK_ONLY:PkgConfig::HIREDIS>)
target_include_directories(zentro_core SYSTEM PUBLIC ${RAPIDJSON_INCLUDE_DIRS})

add_library(zentro_bindings OBJECT ${ZENTRO_BINDING_SOURCES})
target_include_directories(zentro_bindings PUBLIC
  ${PROJECT_SOURCE_DIR}/bindings/c
  ${PROJECT_SOURCE_DIR}/bindings/jni
  ${JNI_INCLUDE_DIRS})
target_link_libraries(zentro_bindings PUBLIC zentro_core)

# zentro_add_variant(NAME host debug_host port key_file read_timeout_ms
#                    total_deadline_ms [ENDPOINTS_SOURCE])
# Makes NAME_config (the endpoint constants and transport limits) and the
# shared library NAME. With ENDPOINTS_SOURCE, that file defines the port and
# the key file path instead (they are settled when the library is loaded).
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
  set(config_dir ${PROJECT_BINARY_DIR}/variants/${name})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zentro_config.h.in ${config_dir}/zentro_config.h @ONLY)

  add_library(${name}_config OBJECT ${PROJECT_SOURCE_DIR}/lib_src/cpp_lib/variant/spec_config.cpp ${ARGN})
  target_compile_definitions(${name}_config PRIVATE ZENTRO_COMPILE_LIBRARY)
  if(ARGN)
    target_compile_definitions(${name}_config PRIVATE ZENTRO_ENDPOINTS_AT_LOAD)
  endif()
  target_include_directories(${name}_config PRIVATE ${config_dir}
    ${ZENTRO_GENERATED_DIR} ${PROJECT_SOURCE_DIR}/include ${ZENTRO_PUBLIC_INCLUDE_DIR}
    ${PROJECT_SOURCE_DIR}/lib_src/cpp_lib)

  add_library(${name} SHARED $<TARGET_OBJECTS:zentro_core> $<TARGET_OBJECTS:zentro_bindings>
    $<TARGET_OBJECTS:${name}_config>)
  target_link_libraries(${name} PRIVATE zentro_bindings)
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${ZENTRO_PUBLIC_INCLUDE_DIR}>)
  set_target_properties(${name} PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/exports.map)
  # The version script keeps standard-library template instances and the
  # like out of the dynamic symbol table and gives every export its version;
  # the export macro decides the rest. -Bsymbolic-functions binds the
  # library's calls of its own exported functions (the JNI layer calls the C
  # interface, the C interface the classes) inside the library, so that a
  # program defining a function of the same name cannot take them over.
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/exports.map
    -Wl,--no-undefined -Wl,--exclude-libs,ALL -Wl,-Bsymbolic-functions)
endfunction()

zentro_add_variant(zentro_spec_sdk "${ZENTRO_API_HOST}" "${ZENTRO_DEBUG_HOST}"
  "${ZENTRO_API_PORT}" "${ZENTRO_SECRET_KEY_FILE}" "${ZENTRO_READ_TIMEOUT_MS}"
  "${ZENTRO_TOTAL_DEADLINE_MS}")
# Users of the source tree (add_subdirectory) link the same name as users of
# the installed package.
add_library(Zentro::SpecSdk ALIAS zentro_spec_sdk)
set_target_properties(zentro_spec_sdk PROPERTIES EXPORT_NAME SpecSdk)

# The local variant serves the tests, the benchmarks and the examples only.
if(ZENTRO_BUILD_TESTS OR ZENTRO_BUILD_BENCH OR ZENTRO_BUILD_EXAMPLES)
  zentro_add_variant(zentro_spec_sdk_local "${ZENTRO_LOCAL_API_HOST}"
    "${ZENTRO_LOCAL_DEBUG_HOST}" "${ZENTRO_LOCAL_API_PORT}"
    "${ZENTRO_LOCAL_SECRET_KEY_FILE}" "${ZENTRO_LOCAL_READ_TIMEOUT_MS}"
    "${ZENTRO_LOCAL_TOTAL_DEADLINE_MS}")
  # Its port is the built-in one unless ZENTRO_SIM_PORT names another, and
  # tests in the same process may move it (SetApiPortForTests): every test
  # serves its simulator on a port the system picked, so that two test runs
  # on one machine never meet on a fixed port.
  target_compile_definitions(zentro_spec_sdk_local_config PRIVATE
    ZENTRO_PORT_FROM_ENVIRONMENT ZENTRO_PORT_SEAM_FOR_TESTS)

  # A static form of the local variant for unit tests that reach internals.
  add_library(zentro_local_static STATIC $<TARGET_OBJECTS:zentro_core>
    $<TARGET_OBJECTS:zentro_bindings> $<TARGET_OBJECTS:zentro_spec_sdk_local_config>)
  target_link_libraries(zentro_local_static PUBLIC zentro_bindings)
endif()

