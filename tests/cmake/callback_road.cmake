# The callback road through HTTP: simulator -> example server -> simulator.
if(TARGET zentro-sim AND TARGET callback_server)
  add_test(NAME callback_road_http
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/callback_road_test.sh
            $<TARGET_FILE:zentro-sim> $<TARGET_FILE:callback_server>
            ${ZENTRO_LOCAL_SECRET_KEY_FILE})
  # The lock guards the local variant's key file, which the test writes.
  set_tests_properties(callback_road_http PROPERTIES TIMEOUT 120 RESOURCE_LOCK zentro_local)
endif()
