# The unit tests under sanitizers and the fuzz targets for a fixed time. Each
# is built in a directory of its own beside this build (./build-asan,
# ./build-tsan and ./build-fuzz for ./build) by a setup test, so a plain
# `ctest` builds what it runs and one summary covers everything.

if(NOT VELMAR_SANITIZE)
  set(scripts ${CMAKE_SOURCE_DIR}/scripts)

  # AddressSanitizer and UndefinedBehaviorSanitizer: every unit test; the
  # first report ends the run.
  set(asan_dir ${CMAKE_BINARY_DIR}-asan)
  add_test(NAME sanitize.asan_ubsan.build
    COMMAND ${scripts}/sanitized_build.sh ${asan_dir} address,undefined velmar_tests velmar_job_ids_tests)
  set_tests_properties(sanitize.asan_ubsan.build PROPERTIES FIXTURES_SETUP asan_build TIMEOUT 3600)
  foreach(binary velmar_tests velmar_job_ids_tests)
    add_test(NAME sanitize.asan_ubsan.${binary} COMMAND ${asan_dir}/tests/${binary}
      WORKING_DIRECTORY ${asan_dir}/tests)
    set_tests_properties(sanitize.asan_ubsan.${binary} PROPERTIES
      FIXTURES_REQUIRED asan_build TIMEOUT 1800
      ENVIRONMENT "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1;UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  endforeach()

  # ThreadSanitizer: every unit test once, then the suites whose code runs
  # on several threads (actors, broker, registry, WebSocket fan-out and queue, server
  # stop, connections, start-up channel, jobs) for more rounds, since a race
  # shows only in an interleaving that happens. Suites, not files, so a test
  # that moves to a file of its own stays in.
  set(tsan_dir ${CMAKE_BINARY_DIR}-tsan)
  set(tsan_env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1")
  set(threaded_suites "Address.*:Broker.*:Runtime.*:RuntimeHandle.*:Registry.*:TableFanout.*:TableFrameQueue.*:ServerFixture.*:MemoryConnection.*:ConnectionLimit.*:StartupChannel.*:JobTest.*")
  add_test(NAME sanitize.tsan.build COMMAND ${scripts}/sanitized_build.sh ${tsan_dir} thread velmar_tests)
  set_tests_properties(sanitize.tsan.build PROPERTIES FIXTURES_SETUP tsan_build TIMEOUT 3600)
  add_test(NAME sanitize.tsan.velmar_tests COMMAND ${tsan_dir}/tests/velmar_tests WORKING_DIRECTORY ${tsan_dir}/tests)
  add_test(NAME sanitize.tsan.threaded_rounds
    COMMAND ${tsan_dir}/tests/velmar_tests --gtest_filter=${threaded_suites} --gtest_repeat=4
    WORKING_DIRECTORY ${tsan_dir}/tests)
  set_tests_properties(sanitize.tsan.velmar_tests sanitize.tsan.threaded_rounds PROPERTIES
    FIXTURES_REQUIRED tsan_build TIMEOUT 1800 ENVIRONMENT "${tsan_env}")

  # libFuzzer: each target for a short fixed time from its seed corpus.
  set(fuzz_dir ${CMAKE_BINARY_DIR}-fuzz)
  set(VELMAR_FUZZ_SECONDS 25 CACHE STRING "Seconds each fuzz target runs in the test command")
  add_test(NAME fuzz.build COMMAND ${scripts}/fuzz.sh build ${fuzz_dir})
  set_tests_properties(fuzz.build PROPERTIES FIXTURES_SETUP fuzz_build TIMEOUT 3600)
  foreach(target json_reader static_mount output_line body_decoder task_table download_options)
    add_test(NAME fuzz.${target} COMMAND ${scripts}/fuzz.sh run ${fuzz_dir} ${target} ${VELMAR_FUZZ_SECONDS})
    set_tests_properties(fuzz.${target} PROPERTIES FIXTURES_REQUIRED fuzz_build TIMEOUT 900)
  endforeach()
endif()
