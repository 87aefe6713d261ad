# One place for the flags every target of ours gets.
if(ENABLE_TSAN AND ENABLE_SANITIZERS)
  message(FATAL_ERROR "ENABLE_TSAN and ENABLE_SANITIZERS exclude each other: one sanitizer runtime per build")
endif()
if(ENABLE_TSAN AND ENABLE_FUZZING)
  message(FATAL_ERROR "ENABLE_TSAN and ENABLE_FUZZING exclude each other: the fuzz targets build with ASan")
endif()
if(ENABLE_TSAN AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ENABLE_TSAN needs clang (CC=clang CXX=clang++)")
endif()
if(ENABLE_TSAN)
  # -O1 keeps the reports' stacks readable and the run time bearable.
  add_compile_options(-fsanitize=thread -O1 -g -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ENABLE_SANITIZERS)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# With fuzzing on, every library is built with coverage instrumentation so the
# fuzzers see into the code they call; only fuzz targets link the driver.
if(ENABLE_FUZZING)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Every program the unit and e2e tests run, and nothing else (no fuzz
# targets, benchmarks or netns tests): what the ThreadSanitizer leg builds.
add_custom_target(unit_e2e_programs)

function(halvex_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# halvex_library(name SOURCES ... DEPS ...)
function(halvex_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  halvex_warnings(${name})
endfunction()

function(halvex_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  halvex_warnings(${name})
endfunction()

# halvex_test(name LABEL unit SOURCES ... DEPS ... [PROPERTIES ...])
# GoogleTest binaries are registered case by case so a failure names its case.
function(halvex_sources_present out)
  set(${out} TRUE PARENT_SCOPE)
  foreach(src ${ARGN})
    if(NOT IS_ABSOLUTE ${src})
      set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
    if(NOT EXISTS ${src})
      message(WARNING "skipping a target: ${src} does not exist yet")
      set(${out} FALSE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

function(halvex_test name)
  cmake_parse_arguments(A "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  halvex_sources_present(present ${A_SOURCES})
  if(NOT HALVEX_BUILD_TESTS OR NOT present)
    return()
  endif()
  if(WIN32)
    # The Windows tree runs the unit tests under wine; the others need Linux
    # (network namespaces, the test bed's peers, libudt), as do the tests
    # named in HALVEX_LINUX_ONLY_TESTS; HALVEX_WINDOWS_EXCLUDED_TESTS names
    # those whose libraries have no Windows build. A unit test that needs such
    # a library but is in neither list stops the configure, so none drops out
    # unnoticed.
    if(NOT A_LABEL STREQUAL "unit" OR name IN_LIST HALVEX_LINUX_ONLY_TESTS
       OR name IN_LIST HALVEX_WINDOWS_EXCLUDED_TESTS)
      return()
    endif()
    foreach(dep ${A_DEPS})
      if(dep MATCHES "^halvex_" AND NOT TARGET ${dep})
        message(FATAL_ERROR "${name} needs ${dep}, which the Windows tree does not build: "
                            "list it in HALVEX_WINDOWS_EXCLUDED_TESTS with the reason")
      endif()
    endforeach()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  if(A_LABEL STREQUAL "unit" OR A_LABEL STREQUAL "e2e")
    add_dependencies(unit_e2e_programs ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main)
  halvex_warnings(${name})
  if(CMAKE_CROSSCOMPILING)
    # One wine process per program, not per case: a wine start costs about
    # 0.1 s, and discovery would run every program under wine at build time.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT})
    return()
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${A_LABEL} TIMEOUT ${A_TIMEOUT}
               ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp"
    DISCOVERY_TIMEOUT 30)
endfunction()

# halvex_fuzz_target(name SOURCES ... DEPS ... CORPUS dir [SECONDS n])
# The sources define LLVMFuzzerTestOneInput. With ENABLE_FUZZING (clang) the
# target is a libFuzzer binary run for a bounded time from the seed corpus;
# otherwise it is built with a replay driver that feeds every seed file once,
# so the seeds stay regression tests in every build.
function(halvex_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS;SECONDS" "SOURCES;DEPS" ${ARGN})
  halvex_sources_present(present ${A_SOURCES})
  if(NOT HALVEX_BUILD_TESTS OR NOT present)
    return()
  endif()
  if(NOT A_SECONDS)
    set(A_SECONDS 30)
  endif()
  if(ENABLE_FUZZING)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              $<TARGET_FILE:${name}> -max_total_time=${A_SECONDS} -timeout=5 -rss_limit_mb=1024
              ${workdir} ${A_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${A_SECONDS}0
      FIXTURES_REQUIRED ${name}-dir)
    add_test(NAME ${name}-mkdir COMMAND ${CMAKE_COMMAND} -E make_directory ${workdir})
    set_tests_properties(${name}-mkdir PROPERTIES FIXTURES_SETUP ${name}-dir LABELS fuzz)
  else()
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
    # The target name (not its file) so that a cross build runs it through the emulator.
    add_test(NAME ${name} COMMAND ${name} ${A_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
  endif()
  target_link_libraries(${name} PRIVATE ${A_DEPS})
  halvex_warnings(${name})
endfunction()
