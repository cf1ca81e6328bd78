/*
 * Checks that what is written through AtomicFile reaches the target only at commit(), and that no
 * temporary outlives the object. The first two tests seed a target with known text, write through
 * the object inside an inner scope, then read the target back and count the folder's entries once
 * that scope has closed. The third asks for a target whose folder does not exist and inspects the
 * Error thrown.
 */
#include <gtest/gtest.h>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "common/atomic_file.h"
#include "common/error.h"

namespace gizlova {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(AtomicFile& file, const std::string& text) {
    file.write(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

class AtomicFileTest : public ::testing::Test {
protected:
    QTemporaryDir dir_;
    fs::path folder() const { return dir_.path().toStdString(); }
    // Every entry of the folder, hidden temporaries included.
    int entries() const { return int(std::distance(fs::directory_iterator(folder()), fs::directory_iterator())); }
};

TEST_F(AtomicFileTest, CommitReplacesTheTargetWhole) {
    const fs::path target = folder() / "report.json";
    // The unnamed stream closes at the end of this statement, so the old text is in the file
    // before AtomicFile starts.
    std::ofstream(target) << "old";
    {
        AtomicFile file(target.string());
        write_text(file, "new ");
        write_text(file, "text");
        EXPECT_EQ(contents(target), "old") << "the target changed before the commit";
        file.commit();
    }
    EXPECT_EQ(contents(target), "new text");
    EXPECT_EQ(entries(), 1) << "a temporary was left behind";
}

TEST_F(AtomicFileTest, WithoutACommitTheTargetStaysAndTheTemporaryGoes) {
    const fs::path target = folder() / "faces.json";
    std::ofstream(target) << "kept";
    // Declared outside the try because unwinding destroys the AtomicFile before the handler runs,
    // and the path is still needed to look for a leftover.
    std::string temporary;
    try {
        AtomicFile file(target.string());
        temporary = file.temporary_path();
        write_text(file, "half");
        EXPECT_TRUE(fs::exists(temporary));
        EXPECT_EQ(fs::path(temporary).parent_path(), folder());
        throw std::runtime_error("the writer gave up");
    } catch (const std::runtime_error&) {}
    EXPECT_FALSE(temporary.empty());
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(contents(target), "kept");
    EXPECT_EQ(entries(), 1);
}

TEST_F(AtomicFileTest, AFolderThatIsNotThereIsAnIoErrorNamingTheTarget) {
    const std::string target = (folder() / "missing" / "out.json").string();
    try {
        AtomicFile file(target);
        ADD_FAILURE() << "a temporary was made in a missing folder";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Io);
        EXPECT_EQ(e.path(), target);
        EXPECT_EQ(std::string(e.what()), "No such file or directory: '" + target + "'");
    }
}

}  // namespace
}  // namespace gizlova
