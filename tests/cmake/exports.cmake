# The shipped library exports exactly the committed list of symbols.
add_test(NAME exported_symbols
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh
          $<TARGET_FILE:zentro_spec_sdk>
          ${CMAKE_CURRENT_SOURCE_DIR}/data/exported_symbols.txt)

# The shipped library's compile-time endpoint constants.
add_executable(shipped_config_check ${CMAKE_CURRENT_SOURCE_DIR}/shipped/config_check.cpp)
target_link_libraries(shipped_config_check PRIVATE zentro_spec_sdk)
target_compile_definitions(shipped_config_check PRIVATE
  ZENTRO_EXPECT_API_HOST="${ZENTRO_API_HOST}"
  ZENTRO_EXPECT_KEY_FILE="${ZENTRO_SECRET_KEY_FILE}")
add_test(NAME shipped_config COMMAND shipped_config_check)

# The development runtime stands in for the shipped library: same SONAME,
# same exports.
add_test(NAME sim_runtime_exported_symbols
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh
          $<TARGET_FILE:zentro_spec_sdk_sim>
          ${CMAKE_CURRENT_SOURCE_DIR}/data/exported_symbols.txt)
