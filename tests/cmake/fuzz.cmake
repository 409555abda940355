# The fuzz targets (fuzz/) in CI: when clang is installed, the first test
# builds them in a clang build of their own (build/fuzz), and each target
# then replays its committed corpus and fuzzes for a few seconds, so a
# regression case that crashes again fails here. Left out of the sanitizer
# builds: the targets carry ASan and UBSan of their own, and a second clang
# build there would only cost minutes.
find_program(ZENTRO_CLANG_CC clang)
find_program(ZENTRO_CLANG_CXX clang++)
if(NOT ZENTRO_SANITIZE AND ZENTRO_CLANG_CC AND ZENTRO_CLANG_CXX)
  set(ZENTRO_FUZZ_CI_SECONDS 4 CACHE STRING "Fuzzing time of each target in ctest")
  set(fuzz_src ${PROJECT_SOURCE_DIR}/fuzz)
  set(fuzz_dir ${PROJECT_BINARY_DIR}/fuzz)
  add_test(NAME fuzz_build COMMAND ${fuzz_src}/build.sh ${fuzz_dir} 2)
  set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP zentro_fuzz TIMEOUT 1800)
  file(GLOB fuzz_sources CONFIGURE_DEPENDS ${fuzz_src}/*.cpp)
  foreach(src ${fuzz_sources})
    get_filename_component(name ${src} NAME_WE)
    add_test(NAME fuzz_${name}
      COMMAND ${fuzz_src}/run_target.sh ${fuzz_dir}/${name} ${fuzz_dir}/work/${name}
              ${fuzz_src}/corpus/${name} ${ZENTRO_FUZZ_CI_SECONDS})
    set_tests_properties(fuzz_${name} PROPERTIES FIXTURES_REQUIRED zentro_fuzz
                         TIMEOUT 300)
  endforeach()
else()
  message(STATUS "fuzz targets: not run (no clang, or a sanitizer build)")
endif()
