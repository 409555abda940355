# The C interface from plain C: the public C header compiled alone as strict
# C99, and a C program linked to the shared local library that runs against
# the platform simulator under valgrind (or, in a sanitizer build, under the
# sanitizers, which valgrind cannot run alongside).

add_library(zentro_c_header_check OBJECT
  ${CMAKE_CURRENT_SOURCE_DIR}/c_program/header_check.c)
target_include_directories(zentro_c_header_check PRIVATE ${PROJECT_SOURCE_DIR}/include
  ${ZENTRO_PUBLIC_INCLUDE_DIR})
set_target_properties(zentro_c_header_check PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(zentro_c_header_check PRIVATE
  -std=c99 -Wall -Wextra -Werror -pedantic)

add_executable(c_program ${CMAKE_CURRENT_SOURCE_DIR}/c_program/c_program.c)
target_link_libraries(c_program PRIVATE zentro_spec_sdk_local)
set_target_properties(c_program PROPERTIES
  C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(c_program PRIVATE -pedantic)

if(TARGET zentro_sim)
  add_executable(c_program_driver ${CMAKE_CURRENT_SOURCE_DIR}/c_program/c_program_driver.cpp)
  target_link_libraries(c_program_driver PRIVATE zentro_sim)

  set(ZENTRO_C_PROGRAM_VALGRIND "")
  if(NOT ZENTRO_SANITIZE)
    find_program(ZENTRO_VALGRIND_PROGRAM valgrind)
    if(ZENTRO_VALGRIND_PROGRAM)
      set(ZENTRO_C_PROGRAM_VALGRIND ${ZENTRO_VALGRIND_PROGRAM})
    else()
      # The driver reports the test as skipped when valgrind is missing.
      set(ZENTRO_C_PROGRAM_VALGRIND /usr/bin/valgrind)
    endif()
  endif()

  add_test(NAME c_program
    COMMAND c_program_driver $<TARGET_FILE:c_program> ${ZENTRO_LOCAL_SECRET_KEY_FILE}
            ${CMAKE_CURRENT_BINARY_DIR}/c_program_work
            ${ZENTRO_C_PROGRAM_VALGRIND})
  # The lock guards the local variant's key file, which the driver writes.
  set_tests_properties(c_program PROPERTIES
    RESOURCE_LOCK zentro_local SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
