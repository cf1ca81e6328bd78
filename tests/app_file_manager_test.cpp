/*
 * Checks the program and argument file_manager_command gives for a folder; the system is passed as
 * a name, so every row runs wherever the test does.
 */
#include <gtest/gtest.h>

#include "app/batch/ui_file_manager.h"

namespace gizlova::testing {
namespace {

TEST(BatchFileManagerTest, ProgramAndItsOnlyArgumentPerSystem) {
    // In the Windows rows doubled slashes, dot parts and the closing slash go, while the two
    // leading slashes of a share stay, as backslashes.
    const struct {
        const char* system;
        const char* folder;
        const char* program;
        const char* argument;
    } cases[] = {
        {"Windows", "C:/Foto/Cikti", "explorer", "C:\\Foto\\Cikti"},
        {"Windows", "C:/Foto//./eski/../Cikti/", "explorer", "C:\\Foto\\Cikti"},
        {"Windows", "//sunucu/paylasim/Cikti", "explorer", "\\\\sunucu\\paylasim\\Cikti"},
        {"Darwin", "/Users/ali/Cikti", "open", "/Users/ali/Cikti"},
        {"Linux", "/home/ali/Çıktı klasörü", "xdg-open", "/home/ali/Çıktı klasörü"},
    };
    for (const auto& c : cases) {
        const FileManagerCommand command = file_manager_command(c.system, c.folder);
        EXPECT_EQ(command.program, c.program) << c.folder;
        EXPECT_EQ(command.argument, c.argument) << c.folder;
    }
}

}  // namespace
}  // namespace gizlova::testing
