# Smoke test of the zentro-sim program (start, report the port, stop).
if(TARGET zentro-sim)
  add_test(NAME sim_cli_smoke
    COMMAND ${PROJECT_SOURCE_DIR}/tools/sim/cli_smoke.sh $<TARGET_FILE:zentro-sim>)
  set_tests_properties(sim_cli_smoke PROPERTIES TIMEOUT 60)
endif()
