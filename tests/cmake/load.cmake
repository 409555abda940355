# A short run of the load tool: threads, payloads up to 1 MiB, every injected
# fault, callbacks through the example server and debug mode opened half-way.
# Its simulator takes a free port, which it names to the library it links;
# the library reads the local variant's key file, which the tool writes, so
# the run takes the lock that guards that file. `make test-tsan` runs it as
# well.
if(NOT TARGET zentro-load)
  return()
endif()

# Under a sanitizer the simulator answers a 1 MiB request ten times slower;
# four of them at once on a busy two-core machine can pass the local
# variant's 5 s read timeout, so the instrumented run stops at 256 KiB.
set(ZENTRO_LOAD_SHORT_PAYLOAD 1M)
if(ZENTRO_SANITIZE)
  set(ZENTRO_LOAD_SHORT_PAYLOAD 256K)
endif()
add_test(NAME zentro_load_short
  COMMAND zentro-load --threads 4 --calls 40 --fault-share 0.3 --callback-share 0.15
          --large-share 0.05 --debug-opens 2 --payload-max ${ZENTRO_LOAD_SHORT_PAYLOAD}
          --library-log ${CMAKE_CURRENT_BINARY_DIR}/zentro_load_short.log)
set_tests_properties(zentro_load_short PROPERTIES RESOURCE_LOCK zentro_local TIMEOUT 600)

# The same under library options: pooled connections (met by dropped
# connections and every other fault) and an answer age check, which turns the
# timestamp faults into refusals.
add_test(NAME zentro_load_short_options
  COMMAND zentro-load --threads 4 --calls 30 --fault-share 0.4 --callback-share 0.1
          --large-share 0.05 --payload-max 256K --reuse-connections --answer-max-age 60
          --library-log ${CMAKE_CURRENT_BINARY_DIR}/zentro_load_short_options.log)
set_tests_properties(zentro_load_short_options PROPERTIES RESOURCE_LOCK zentro_local TIMEOUT 600)

# The judge itself: against a simulator that injects nothing, every call
# planned to meet a fault comes back 0, and the run must fail on it.
add_test(NAME zentro_load_catches_wrong_outcomes
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/load_judge_test.sh $<TARGET_FILE:zentro-load>
          $<TARGET_FILE:zentro-sim>)
set_tests_properties(zentro_load_catches_wrong_outcomes PROPERTIES
  RESOURCE_LOCK zentro_local TIMEOUT 300)

add_test(NAME zentro_load_help COMMAND zentro-load --help)
set_tests_properties(zentro_load_help PROPERTIES
  PASS_REGULAR_EXPRESSION "--fault-share F.*--max-rss-growth")

# Asynchronous calls: one thread keeps 64 in flight on the library's
# workers, which keep a connection each (hence the descriptors allowed), and
# every outcome is judged in its done. `make test-tsan` runs it as well.
add_test(NAME zentro_load_short_async
  COMMAND zentro-load --threads 1 --async 64 --warmup 64 --calls 300 --fault-share 0.3
          --callback-share 0.1 --large-share 0.05 --payload-max 256K --reuse-connections
          --max-fd-growth 16
          --library-log ${CMAKE_CURRENT_BINARY_DIR}/zentro_load_short_async.log)
set_tests_properties(zentro_load_short_async PROPERTIES RESOURCE_LOCK zentro_local TIMEOUT 600)
