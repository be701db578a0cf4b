# A small run of the benchmark: every measurement once or twice, with short
# idle windows, and its table printed.  It checks that the benchmark runs,
# not its figures; timing a sanitized program would say nothing, so only the
# plain build runs it.  Peers that are not installed are skipped with a note.
if(NOT KAVRO_SANITIZE)
  add_test(NAME bench_smoke
    COMMAND kavro-bench --kavro $<TARGET_FILE:kavro> --onelabel $<TARGET_FILE:kavro-onelabel>
            --shim $<TARGET_FILE:kavro-bench-rand> --runs 2 --idle 2)
  set_tests_properties(bench_smoke PROPERTIES TIMEOUT 300 LABELS bench)
endif()
