# A small run of the benchmark: every measurement once or twice, the starts
# over the slow link and the instructions of a start once, with short idle
# windows, and its table printed.  It checks that the benchmark runs,
# not its figures; timing a sanitized program would say nothing, so only the
# plain build runs it.  Peers that are not installed are skipped with a note.
#
# Once, on a fully loaded machine, a run stalled and never ended; the cause
# is not found yet.  A run is therefore ended after four minutes and tried
# once more, and the log says so.
if(NOT KAVRO_SANITIZE)
  set(bench_smoke_command
    "$<TARGET_FILE:kavro-bench> --kavro $<TARGET_FILE:kavro_test> --onelabel $<TARGET_FILE:kavro-onelabel> --shim $<TARGET_FILE:kavro-bench-rand> --waits $<TARGET_FILE:kavro-bench-waits> --app-defaults ${CMAKE_SOURCE_DIR}/app-defaults --runs 2 --slow-runs 1 --idle 2 --counts 1")
  add_test(NAME bench_smoke
    COMMAND sh -c "timeout -k 5 240 ${bench_smoke_command} || { echo 'bench_smoke: first run failed or stalled, trying again'; timeout -k 5 240 ${bench_smoke_command}; }")
  set_tests_properties(bench_smoke PROPERTIES TIMEOUT 600 LABELS bench)
endif()
