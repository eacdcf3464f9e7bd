#include "core/project_format.h"

#include <gtest/gtest.h>

using murvane::project_format::extra_search_roots;

TEST(ProjectFiles, ExtraSearchRootsKeepOrderAndSkipEmpty) {
    EXPECT_TRUE(extra_search_roots({}).empty());
    const auto roots = extra_search_roots({std::string("/a"), std::string(), std::nullopt, std::string("rel/b"),
                                           std::string("/a")});
    EXPECT_EQ(roots, (std::vector<std::filesystem::path>{"/a", "rel/b", "/a"}));
}
