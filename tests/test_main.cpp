// The test programs take the locale from the environment, as the desktop program does, so the
// suite can prove under a decimal-comma locale that no text follows it.
#include <clocale>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
