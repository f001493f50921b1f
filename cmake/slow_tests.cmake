# Run by ctest after the tests of trelvan_tests are discovered: labels the
# slow ones "slow", so that `ctest -LE slow` is a quick run and `ctest -L
# slow` runs the rest. A test is slow when it takes seconds of work on an
# idle machine: the interruption rounds, the makers' round trips and large
# windows, and the steps and views of files of several MiB.
set(slow_tests
  "^ScenesAndWays/InterruptionTest\\."
  "^HostileTest\\."
  "^MakerRoundTripTest\\."
  "^PlanWindowTest\\.AStepOfSeveralWindowsIsPlannedAndRebuildsItsTarget$"
  "^FindAlignedRegionsTest\\.FindsEveryCopyLongerThanTheIndexedWindow$"
  "^MakeStepTest\\.(SizesAtTheNumberLimits|RandomEditsRebuildExactly)$"
  "^StandaloneStepTest\\."
  "^MakerCommandLineTest\\.MemoryRunningOutLeavesNoPatch$"
  "^DecoderTest\\.ADroppedResultIsDecodedWhileItsSourceIsProven$"
  "^ApplyTest\\.CheckAloneProvesALargeFileWhileItDecodesIt$"
  "^Sizes/SourceViewTest\\.")
foreach(test IN LISTS trelvan_tests_TESTS)
  foreach(pattern IN LISTS slow_tests)
    if(test MATCHES "${pattern}")
      set_tests_properties("${test}" PROPERTIES LABELS slow)
    endif()
  endforeach()
endforeach()
