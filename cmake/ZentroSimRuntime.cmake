# The development runtime and `zentro-sim run`.
#
# The runtime is the library as shipped (same sources, SONAME and exports),
# pointed at the simulator on loopback: port ZENTRO_SIM_DEFAULT_PORT (also the
# default port of `zentro-sim serve`) and the key file of the run's folder
# <ZENTRO_SIM_KEY_FOLDER_PREFIX><uid>/run-*/secret_key that `zentro-sim run`
# names in ZENTRO_SIM_KEY_FOLDER (tools/sim/run_folders.h). It is installed with the
# simulator into a private folder (not on the library path), which zentro-sim
# finds relative to itself, so a staged prefix works as well as /usr; in the
# build tree it lies at the same relative place.
set(ZENTRO_SIM_DEFAULT_PORT 47400 CACHE STRING
    "Default port of zentro-sim serve/run and of the development runtime")
set(ZENTRO_SIM_KEY_FOLDER_PREFIX "/tmp/zentro-sim-" CACHE STRING
    "Key folder of the development runtime, completed by the user id")

zentro_add_variant(zentro_spec_sdk_sim 127.0.0.1 127.0.0.1 "${ZENTRO_SIM_DEFAULT_PORT}"
  "" "${ZENTRO_READ_TIMEOUT_MS}" "${ZENTRO_TOTAL_DEADLINE_MS}"
  ${PROJECT_SOURCE_DIR}/lib_src/cpp_lib/variant/dev_runtime_config.cpp)
target_compile_definitions(zentro_spec_sdk_sim_config PRIVATE ZENTRO_PORT_FROM_ENVIRONMENT
  ZENTRO_SIM_KEY_FOLDER_PREFIX="${ZENTRO_SIM_KEY_FOLDER_PREFIX}")

file(RELATIVE_PATH ZENTRO_SIM_RUNTIME_REL ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/zentro-sim)
get_target_property(_zentro_sim_dir zentro-sim BINARY_DIR)
get_filename_component(ZENTRO_SIM_RUNTIME_BUILD_DIR
  "${_zentro_sim_dir}/${ZENTRO_SIM_RUNTIME_REL}" ABSOLUTE)
set_target_properties(zentro_spec_sdk_sim PROPERTIES
  OUTPUT_NAME zentro_spec_sdk
  LIBRARY_OUTPUT_DIRECTORY ${ZENTRO_SIM_RUNTIME_BUILD_DIR})

target_sources(zentro-sim PRIVATE ${PROJECT_SOURCE_DIR}/tools/sim/run_command.cpp
  ${PROJECT_SOURCE_DIR}/tools/sim/run_folders.cpp)
target_compile_definitions(zentro-sim PRIVATE
  ZENTRO_SIM_DEFAULT_PORT=${ZENTRO_SIM_DEFAULT_PORT}
  ZENTRO_SIM_KEY_FOLDER_PREFIX="${ZENTRO_SIM_KEY_FOLDER_PREFIX}"
  ZENTRO_SIM_RUNTIME_REL="${ZENTRO_SIM_RUNTIME_REL}")
add_dependencies(zentro-sim zentro_spec_sdk_sim)
