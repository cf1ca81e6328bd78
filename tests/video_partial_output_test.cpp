/*
 * Checks on a real folder what PartialOutput leaves on disk. Each test starts with an output file
 * holding "old", makes a PartialOutput for it in an inner block, and looks at the folder once that
 * block has ended, since the clean-up is expected by the time the object is destroyed.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "video/partial_output.h"

namespace fs = std::filesystem;
using gizlova::PartialOutput;

namespace {

class PartialOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test runs going on at the same time out of each other's folder.
        folder_ = fs::temp_directory_path() / ("gizlova-partial-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        output_ = (folder_ / "out.mp4").string();
        // The unnamed stream closes at the end of this statement, so "old" is in the file before
        // the test body starts.
        std::ofstream(output_) << "old";
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string text(const std::string& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void put(const PartialOutput& p, const std::string& bytes) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_EQ(::write(p.fd(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Counts direct entries only, so 1 means the output stands alone.
    std::size_t files() const { return std::size_t(std::distance(fs::directory_iterator(folder_), {})); }

    fs::path folder_;
    std::string output_;
};

TEST_F(PartialOutputTest, LeftWithoutCommitItIsRemovedAndTheOutputKept) {
    std::string hidden;
    {
        PartialOutput partial(output_);
        hidden = partial.path();
        put(partial, "half");
        EXPECT_TRUE(fs::exists(hidden));
        // A rename cannot cross file systems, hence the same folder.
        EXPECT_EQ(fs::path(hidden).parent_path(), folder_);
    }
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_EQ(text(output_), "old");
    EXPECT_EQ(files(), 1u);
}

TEST_F(PartialOutputTest, CommitReplacesTheOutputAndLeavesNothingElse) {
    {
        PartialOutput partial(output_);
        put(partial, "new");
        EXPECT_EQ(partial.commit(), 0);
    }
    EXPECT_EQ(text(output_), "new");
    EXPECT_EQ(files(), 1u);
}

TEST_F(PartialOutputTest, AFailedRenameReportsItsErrnoAndStillRemovesTheFile) {
    fs::remove(output_);
    fs::create_directories(fs::path(output_) / "busy");  // a folder that is not empty is not replaced
    std::string hidden;
    {
        PartialOutput partial(output_);
        hidden = partial.path();
        EXPECT_NE(partial.commit(), 0);
    }
    EXPECT_FALSE(fs::exists(hidden));
    EXPECT_TRUE(fs::is_directory(output_));
}

}  // namespace
