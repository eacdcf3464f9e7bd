// The test programs take the locale from the environment, as the desktop program does, so the
// suite can prove under a decimal-comma locale that no text follows it.
#include <clocale>

#include <gtest/gtest.h>

#include "case_guard.h"

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    // Appended after the printer, so its failures are reported with the case that caused them.
    testing::UnitTest::GetInstance()->listeners().Append(new test_guard::CaseGuard(true));
    return RUN_ALL_TESTS();
}
