# The secrets audit (tests/secrets_audit): the end-to-end suites of the C++,
# C and Java surfaces run once more, and no log line they produce may hold a
# key, a token or (outside debug mode) a decrypted payload. Leaks do not
# depend on the build flavour, so the sanitizer build leaves it out.
if(ZENTRO_SANITIZE OR NOT TARGET zentro_sim)
  return()
endif()

add_executable(secrets_audit ${CMAKE_CURRENT_SOURCE_DIR}/secrets_audit/secrets_audit.cpp)
target_link_libraries(secrets_audit PRIVATE zentro_sim)

set(_audit_suites)
foreach(suite invoke_e2e_test debug_mode_e2e_test callback_test callback_handle_test
        callback_reply_test c_api_test invoke_concurrency_test network_fault_test
        options_test message_age_test replay_rejection_test
        server_verification_test transport_timeouts_test connection_reuse_test
        transport_options_test)
  if(TARGET ${suite})
    list(APPEND _audit_suites "gtest:$<TARGET_FILE:${suite}>")
  endif()
endforeach()
if(TARGET c_program_driver)
  list(APPEND _audit_suites
    "cmd:$<TARGET_FILE:c_program_driver> $<TARGET_FILE:c_program> ${ZENTRO_LOCAL_SECRET_KEY_FILE} ${CMAKE_CURRENT_BINARY_DIR}/secrets_audit_c_program")
endif()
if(TEST java_jni_invoke)
  foreach(group handles invoke callback util debug options)
    list(APPEND _audit_suites
      "cmd:${ZENTRO_JAVA_TEST_DIR}/run_java_test.sh ${Java_JAVA_EXECUTABLE} ${group} -Dzentro.library=$<TARGET_FILE:zentro_spec_sdk_local> -Dzentro.supportLibrary=$<TARGET_FILE:zentro_jni_support_test> -Dzentro.sim=$<TARGET_FILE:zentro-sim> -Dzentro.keyFile=${ZENTRO_LOCAL_SECRET_KEY_FILE} -Dzentro.classpath=${_zentro_tests_jar}:${_zentro_sdk_jar} -Dzentro.nofieldClasspath=${_zentro_nofield_jar} -cp ${_zentro_tests_jar}:${_zentro_sdk_jar}")
  endforeach()
endif()

add_test(NAME secrets_audit
  COMMAND secrets_audit ${CMAKE_CURRENT_BINARY_DIR}/secrets_audit_work
          ${CMAKE_CURRENT_SOURCE_DIR}/data/audit_secrets.txt ${CMAKE_CURRENT_SOURCE_DIR}
          -- ${_audit_suites})
set_tests_properties(secrets_audit PROPERTIES RESOURCE_LOCK zentro_local TIMEOUT 1200)
