# The shipped library exports exactly the committed list of symbols.
add_test(NAME exported_symbols
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_exports.sh
          $<TARGET_FILE:zentro_spec_sdk>
          ${CMAKE_CURRENT_SOURCE_DIR}/data/exported_symbols.txt)
