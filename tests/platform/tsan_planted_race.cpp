// Two threads count into one integer with no lock between them. Under
// ThreadSanitizer this program must be reported and stopped; a build where
// it runs to the end cannot be trusted to find the races of the program.

#include <gtest/gtest.h>

#include <thread>

namespace {

// Out of line, so that the report names it and the optimiser keeps every
// increment.
__attribute__((noinline)) void CountWithoutLock(int* Count) {
    for (int i = 0; i < 1000; ++i) ++*Count;
}

TEST(PlantedRace, TwoThreadsCountIntoOneIntegerWithoutALock) {
    int count = 0;
    std::thread first(CountWithoutLock, &count);
    std::thread second(CountWithoutLock, &count);
    first.join();
    second.join();
    EXPECT_GT(count, 0);
}

} // namespace
