# Replicas of the example callback server sharing their replay memory on a
# real redis-server, fed by `zentro-sim callback --targets`. The replicas read
# the local variant's key file; the script reports itself skipped without
# redis-server.
if(TARGET zentro-sim AND TARGET callback_server)
  add_test(NAME callback_replicas
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/replica/replicas_test.sh
            $<TARGET_FILE:zentro-sim> $<TARGET_FILE:callback_server>
            ${ZENTRO_LOCAL_SECRET_KEY_FILE})
  set_tests_properties(callback_replicas PROPERTIES
    TIMEOUT 300 SKIP_RETURN_CODE 77 RESOURCE_LOCK zentro_local)
endif()
