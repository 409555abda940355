# Smoke test of the zentro-sim program (start, report the port, stop).
if(TARGET zentro-sim)
  add_test(NAME sim_cli_smoke
    COMMAND ${PROJECT_SOURCE_DIR}/tools/sim/cli_smoke.sh $<TARGET_FILE:zentro-sim>)
  set_tests_properties(sim_cli_smoke PROPERTIES TIMEOUT 60)
endif()

# zentro-sim run: environment, key file, exit statuses, signals (free ports).
if(TARGET zentro-sim)
  add_test(NAME sim_run_smoke
    COMMAND ${PROJECT_SOURCE_DIR}/tools/sim/run_smoke.sh $<TARGET_FILE:zentro-sim>)
  set_tests_properties(sim_run_smoke PROPERTIES TIMEOUT 60 RESOURCE_LOCK zentro_sim_key_file)
endif()
