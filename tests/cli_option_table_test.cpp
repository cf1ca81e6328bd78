// A program's option table: the rows read the command line and write the help's option lines,
// and every option a program's help lists is one its parsing takes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_cli.h"
#include "common/option_table.h"
#include "video/video_cli.h"

namespace gizlova {
namespace {

// Checks that one option table serves both the reading of arguments and the help text. table()
// ties its rows to the fields of an Asked, so reading arguments changes that object, which must
// outlive the table. The starting values differ from what the accepted command line sets, so a row
// that does nothing is noticed. The last test takes the names out of two real help texts and hands
// them back to the parsers.
struct Asked {
    bool quiet = false;
    bool audio = true;
    std::string output;
    int count = 0;
};

OptionTable table(Asked& a) {
    // 22 is the column where descriptions start. "  -o, --output KLASÖR" fills 21, which leaves
    // one space before "çıktı".
    return OptionTable(22, {text_row("-o", "--output", "KLASÖR", {"çıktı", "ikinci satır"}, a.output),
                            value_row({}, "--count", "N", {"sayı"},
                                      [&a](const std::string& v) {
                                          // The returned text becomes the error of read(), and
                                          // count keeps its old value.
                                          if (v != "1" && v != "2")
                                              return std::string("--count 1 ya da 2 olmalı: '" + v + "'");
                                          // The check above leaves just "1" and "2", so the first
                                          // character is the whole number: '2' - '0' is 2.
                                          a.count = v[0] - '0';
                                          return std::string();
                                      }),
                            off_switch_row("--no-audio", {"sesi yazma"}, a.audio),
                            switch_row("-q", "--quiet", {"sessiz"}, a.quiet),
                            text_row({}, "--a-rather-long-option", "DEĞER", {"uzun ad"}, a.output),
                            switch_row({}, "--below", {"", "adın altında başlar"}, a.quiet)});
}

TEST(OptionTable, TheHelpPadsNamesByTheirColumnsAndIndentsFurtherLines) {
    Asked a;
    // "KLASÖR" is six columns, whatever its bytes; a name past the column is followed by two spaces.
    EXPECT_EQ(table(a).help(),
              "  -o, --output KLASÖR çıktı\n"
              "                      ikinci satır\n"
              "      --count N       sayı\n"
              "      --no-audio      sesi yazma\n"
              "  -q, --quiet         sessiz\n"
              "      --a-rather-long-option DEĞER  uzun ad\n"
              "      --below\n"
              "                      adın altında başlar\n");
}

TEST(OptionTable, RowsReadTheirOptionsAndRefuseWhatTheyDoNotTake) {
    // The first case mixes both ways of giving a value, "--output=out" and "--count 2", with
    // switches and an operand. In the fourth, -o and --output share one row, so using both counts
    // as a repeat, reported under the long name.
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"-q", "--output=out", "--count", "2", "--no-audio", "photo"}, ""},
        {{"--bogus"}, "bilinmeyen seçenek: --bogus"},
        {{"--count", "3"}, "--count 1 ya da 2 olmalı: '3'"},
        {{"-o", "a", "--output", "b"}, "--output birden çok kez verildi"},
        {{"--quiet=1"}, "--quiet bir değer almaz"},
        {{"--count"}, "--count bir değer bekliyor"},
    };
    for (const auto& c : cases) {
        // A fresh object for each case, so values from one command line cannot satisfy the checks
        // of the next.
        Asked a;
        std::vector<std::string> operands;
        const std::string error = table(a).read(c.args, [&](const std::string& w) { operands.push_back(w); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_TRUE(a.quiet);
            EXPECT_FALSE(a.audio);
            EXPECT_EQ(a.output, "out");
            EXPECT_EQ(a.count, 2);
            EXPECT_EQ(operands, std::vector<std::string>{"photo"});
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
}

// The option names a help lists ("  -o, --output KLASÖR ..." gives -o and --output).
std::vector<std::string> listed_options(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        // Option lines begin with a dash after two spaces, or with two dashes after six. Further
        // description lines are indented deeper and are skipped.
        if (!line.starts_with("  -") && !line.starts_with("      --")) continue;
        std::istringstream words(line);
        // Stops at the first word without a dash, such as KLASÖR, so dashes later in a description
        // are not taken for options.
        for (std::string word; words >> word && word.starts_with("-");) {
            if (word.ends_with(",")) word.pop_back();
            names.push_back(word);
        }
    }
    return names;
}

TEST(OptionTable, EveryOptionAProgramsHelpListsIsOneItReads) {
    const std::vector<std::string> batch = listed_options(batch_help_text());
    const std::vector<std::string> video = listed_options(video_help_text());
    // A minimum count, because the loops below would pass without checking anything if no names
    // were found.
    EXPECT_GE(batch.size(), 30u);
    EXPECT_GE(video.size(), 25u);
    // A name given alone may still fail for lack of its value. Only the "unknown option" text
    // counts against it here.
    for (const std::string& name : batch)
        EXPECT_EQ(parse_batch_arguments({name}).error.find("bilinmeyen seçenek"), std::string::npos) << name;
    for (const std::string& name : video)
        EXPECT_EQ(parse_video_arguments({name}).error.find("bilinmeyen seçenek"), std::string::npos) << name;
}

}  // namespace
}  // namespace gizlova
