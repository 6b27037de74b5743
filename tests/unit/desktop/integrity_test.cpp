// Judging a window's process from what the integrity-level calls answered.
#include "desktop/integrity.h"

#include <gtest/gtest.h>

namespace tandrel::testing {
namespace {

constexpr std::uint32_t medium = 0x2000;
constexpr std::uint32_t high = 0x3000;
constexpr std::uint32_t invalidParameter = 87;  // OpenProcess on a process that has ended

TEST(Integrity, OnlyAHigherLevelOrARefusalIsHigher) {
    struct row {
        const char* what;
        ownerAnswers a;
        std::optional<std::uint32_t> own;
        bool higher;
    };
    const row rows[] = {
        {"same level", {500, false, 0, 0, medium}, medium, false},
        {"lower level", {500, false, 0, 0, 0x1000}, medium, false},
        {"high level", {500, false, 0, 0, high}, medium, true},
        {"system level over high", {500, false, 0, 0, 0x4000}, high, true},
        {"OpenProcess refused", {500, false, errorAccessDenied, 0, std::nullopt}, medium, true},
        {"OpenProcessToken refused", {500, false, 0, errorAccessDenied, std::nullopt}, medium,
         true},
        {"the process ended before OpenProcess", {500, false, invalidParameter, 0, std::nullopt},
         medium, false},
        {"OpenProcessToken failed otherwise", {500, false, 0, 6, std::nullopt}, medium, false},
        {"the level could not be read", {500, false, 0, 0, std::nullopt}, medium, false},
        {"the window went away (pid 0)", {0, false, 0, 0, std::nullopt}, medium, false},
        {"the agent's own window", {500, true, 0, 0, high}, medium, false},
        {"own level unknown", {500, false, errorAccessDenied, 0, std::nullopt}, std::nullopt,
         false},
    };
    for (const row& r : rows) EXPECT_EQ(ownerIsHigher(r.a, r.own), r.higher) << r.what;
}

}  // namespace
}  // namespace tandrel::testing
