# Smoke test of the zentro-sim program (start, report the port, stop).
if(TARGET zentro-sim)
  add_test(NAME sim_cli_smoke
    COMMAND ${PROJECT_SOURCE_DIR}/tools/sim/cli_smoke.sh $<TARGET_FILE:zentro-sim>)
  set_tests_properties(sim_cli_smoke PROPERTIES TIMEOUT 60)
endif()

# zentro-sim run: environment, key folder, exit statuses, signals, usage
# errors (free ports; every run has a key folder of its own).
if(TARGET zentro-sim)
  add_test(NAME sim_run_smoke
    COMMAND ${PROJECT_SOURCE_DIR}/tools/sim/run_smoke.sh $<TARGET_FILE:zentro-sim>)
  set_tests_properties(sim_run_smoke PROPERTIES TIMEOUT 60)
endif()

# Two zentro-sim run at once with their own secrets, and callbacks that find
# the key of the run they go to. The program links the shipped library; the
# run puts the development runtime in front of it.
if(TARGET zentro-sim)
  add_executable(run_probe ${CMAKE_CURRENT_SOURCE_DIR}/sim_run/run_probe.cpp)
  target_link_libraries(run_probe PRIVATE zentro_spec_sdk PkgConfig::HTTPLIB Threads::Threads)
  add_test(NAME sim_run_keys
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/sim_run/run_keys_test.sh $<TARGET_FILE:zentro-sim>
            $<TARGET_FILE:run_probe>)
  set_tests_properties(sim_run_keys PROPERTIES TIMEOUT 120)
  # run --via-proxy --inspect: the program through the proxy, the tunnel and
  # the call in the inspector, and a program that goes round the proxy.
  add_test(NAME sim_run_via_proxy
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/sim_run/run_proxy_test.sh $<TARGET_FILE:zentro-sim>
            $<TARGET_FILE:run_probe>)
  set_tests_properties(sim_run_via_proxy PROPERTIES TIMEOUT 120)
endif()

# Only the development runtime reads the environment for its own settings
# (the port and the run's key folder). The shipped library imports no
# getenv; it reads only what a program asks for (the proxy variables, with
# use_environment_proxy) and the variables that name OpenSSL's store, through
# secure_getenv, so a set-user-ID program takes neither from its caller.
find_program(ZENTRO_NM nm)
if(TARGET zentro_spec_sdk_sim AND ZENTRO_NM)
  add_test(NAME shipped_library_reads_no_environment
    COMMAND sh -c "! '${ZENTRO_NM}' -D --undefined-only \"$1\" | grep -E ' getenv' && '${ZENTRO_NM}' -D --undefined-only \"$2\" | grep -q ' getenv'"
            sh $<TARGET_FILE:zentro_spec_sdk> $<TARGET_FILE:zentro_spec_sdk_sim>)
endif()
