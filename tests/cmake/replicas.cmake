# Replicas of a program's callback server sharing their replay memory on a
# real redis-server, fed by `zentro-sim callback --targets`. The replica is a
# test program that sets the store through the library's internal
# configuration; the script reports itself skipped without redis-server.
if(TARGET zentro-sim)
  add_executable(replica_server ${CMAKE_CURRENT_SOURCE_DIR}/replica/replica_server.cpp)
  target_link_libraries(replica_server PRIVATE zentro_local_static)
  add_test(NAME callback_replicas
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/replica/replicas_test.sh
            $<TARGET_FILE:zentro-sim> $<TARGET_FILE:replica_server>)
  set_tests_properties(callback_replicas PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
