// Every include between folders of src/ follows the rooms' table the build is made from (written by
// CMakeLists.txt into the build tree): a folder includes its own files and those of the rooms it
// uses, directly or through them, and nothing else.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Room {
    std::vector<std::string> depends;
    std::vector<std::string> exceptions;
};

using RoomTable = std::map<std::string, Room>;

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// One line per room, lower rooms first: "name: depends... | exceptions...".
RoomTable parse_table(std::istream& in) {
    RoomTable table;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const auto colon = line.find(':');
        const auto bar = line.find('|');
        if (colon == std::string::npos || bar == std::string::npos || bar < colon) {
            ADD_FAILURE() << "unreadable row of the rooms' table: " << line;
            continue;
        }
        Room room{words(line.substr(colon + 1, bar - colon - 1)), words(line.substr(bar + 1))};
        table[line.substr(0, colon)] = room;
    }
    return table;
}

RoomTable read_table() {
    std::ifstream in(GIZLOVA_MODULE_TABLE_FILE);
    EXPECT_TRUE(in) << "cannot read " << GIZLOVA_MODULE_TABLE_FILE;
    return parse_table(in);
}

// The rooms a room may include: itself and every room it reaches through its edges.
std::set<std::string> reachable(const RoomTable& table, const std::string& name) {
    std::set<std::string> seen{name};
    std::vector<std::string> todo{name};
    while (!todo.empty()) {
        const auto it = table.find(todo.back());
        todo.pop_back();
        if (it == table.end()) continue;
        for (const auto* edges : {&it->second.depends, &it->second.exceptions})
            for (const auto& next : *edges)
                if (seen.insert(next).second) todo.push_back(next);
    }
    return seen;
}

struct Violation {
    std::string file;  // relative to src/
    int line;
    std::string text;
    std::string folder;  // the folder included, or ".." for a climb out
};

// The file named by an include line ("#include" with any spaces, then quotes or angle brackets), or
// "" for any other line.
std::string included_file(const std::string& line) {
    std::size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line[at] != '#') return "";
    at = line.find_first_not_of(" \t", at + 1);
    if (at == std::string::npos || line.compare(at, 7, "include") != 0) return "";
    at = line.find_first_not_of(" \t", at + 7);
    if (at == std::string::npos || (line[at] != '"' && line[at] != '<')) return "";
    const auto end = line.find(line[at] == '"' ? '"' : '>', at + 1);
    return end == std::string::npos ? "" : line.substr(at + 1, end - at - 1);
}

// Includes of one source naming a room's folder, in quotes or angle brackets (src/ is on the
// include path, so both reach it), and any include that climbs out with "../".
std::vector<Violation> scan_source(const RoomTable& table, const std::string& file, std::istream& in) {
    const std::string own = file.substr(0, file.find('/'));
    const auto allowed = reachable(table, own);
    std::vector<Violation> found;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const std::string target = included_file(line);
        if (target.empty()) continue;
        if (target.find("../") != std::string::npos) {
            found.push_back({file, number, line, ".."});
            continue;
        }
        const auto slash = target.find('/');
        if (slash == std::string::npos) continue;
        const std::string folder = target.substr(0, slash);
        if (table.count(folder) && !allowed.count(folder)) found.push_back({file, number, line, folder});
    }
    return found;
}

std::vector<Violation> scan_tree(const RoomTable& table, const fs::path& src) {
    std::vector<Violation> found;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".inc")) continue;
        const std::string file = fs::relative(entry.path(), src).generic_string();
        std::ifstream in(entry.path());
        const auto here = scan_source(table, file, in);
        found.insert(found.end(), here.begin(), here.end());
    }
    std::sort(found.begin(), found.end(), [](const Violation& a, const Violation& b) {
        return std::tie(a.file, a.line) < std::tie(b.file, b.line);
    });
    return found;
}

const fs::path kSrc = fs::path(GIZLOVA_SOURCE_DIR) / "src";

TEST(ArchitectureLayering, EveryFolderOfSrcIsARoom) {
    const auto table = read_table();
    for (const auto& entry : fs::directory_iterator(kSrc)) {
        if (!entry.is_directory()) continue;
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(table.count(name)) << "src/" << name << " has no row in the rooms' table (CMakeLists.txt)";
    }
    for (const auto& [name, room] : table) {
        for (const auto& dep : room.depends) EXPECT_TRUE(table.count(dep)) << name << " uses unknown room " << dep;
        for (const auto& dep : room.exceptions) EXPECT_TRUE(table.count(dep)) << name << " uses unknown room " << dep;
    }
}

TEST(ArchitectureLayering, NoRoomReachesItself) {
    const auto table = read_table();
    for (const auto& [name, room] : table) {
        for (const auto* edges : {&room.depends, &room.exceptions})
            for (const auto& next : *edges)
                EXPECT_FALSE(reachable(table, next).count(name)) << name << " and " << next << " use each other";
    }
}

TEST(ArchitectureLayering, IncludesBetweenFoldersFollowTheTable) {
    const auto table = read_table();
    ASSERT_FALSE(table.empty());
    for (const auto& v : scan_tree(table, kSrc))
        ADD_FAILURE() << "src/" << v.file << ":" << v.line << ": " << v.text << "  ("
                      << v.file.substr(0, v.file.find('/')) << " may not use " << v.folder << ")";
    // The edges still to go are listed, so they stay in sight until their row loses them.
    for (const auto& [name, room] : table)
        for (const auto& dep : room.exceptions) std::cout << "known exception: " << name << " uses " << dep << "\n";
}

// The scan itself, on a small table: the checks above pass on the real tree, so these show that
// each kind of wrong include is caught.
TEST(ArchitectureLayering, ScanCatchesWrongIncludes) {
    std::istringstream rows("common:  | \nimaging: common | \nbatch: imaging | \nvideo: imaging | batch\n");
    const auto table = parse_table(rows);
    struct Case {
        const char* file;
        const char* text;
        bool wrong;
        const char* folder;
    };
    const Case cases[] = {
        {"imaging/a.cpp", "#include \"common/x.h\"", false, ""},
        {"imaging/a.cpp", "#include \"imaging/y.h\"", false, ""},
        {"imaging/a.cpp", "#include \"batch/batch_cli.h\"", true, "batch"},
        {"imaging/a.cpp", "  #  include <batch/batch_cli.h>", true, "batch"},
        {"imaging/a.cpp", "#include \"../batch/batch_cli.h\"", true, ".."},
        {"common/a.h", "#include \"imaging/y.h\"", true, "imaging"},
        {"batch/a.cpp", "#include \"common/x.h\"", false, ""},
        {"video/a.cpp", "#include \"batch/b.h\"", false, ""},
        {"batch/a.cpp", "#include \"video/v.h\"", true, "video"},
        {"batch/a.cpp", "#include <opencv2/core.hpp>", false, ""},
        {"batch/a.cpp", "#include \"local.h\"", false, ""},
        {"batch/a.cpp", "// #include \"video/v.h\" in a comment", false, ""},
        {"batch/a.cpp", "#define X \"video/v.h\"", false, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in(std::string("// first line\n") + c.text + "\n");
        const auto found = scan_source(table, c.file, in);
        ASSERT_EQ(found.size(), c.wrong ? 1u : 0u) << c.file << ": " << c.text;
        if (c.wrong) {
            EXPECT_EQ(found[0].line, 2) << c.text;
            EXPECT_EQ(found[0].folder, c.folder) << c.text;
        }
    }
}

}  // namespace
