/*
 * Finds a member name used twice in one object by walking the raw text once with a stack of open
 * objects and arrays. It does not validate the JSON: it relies on text that has already parsed,
 * which parse_json_root ensures by calling it after the parse.
 */
#include "cli/json_entry.h"

#include <set>

namespace gizlova {

std::optional<std::pair<std::string, int>> repeated_json_member(const std::string& text) {
    struct Level {
        bool object = false;
        bool expect_name = false;
        std::set<std::string> names;
    };
    std::vector<Level> levels;
    int line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (!levels.empty()) levels.pop_back();
        } else if (c == ',') {
            if (!levels.empty() && levels.back().object) levels.back().expect_name = true;
        } else if (c == '"') {
            const std::size_t start = i;
            bool escaped = false;
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') {
                    escaped = true;
                    ++i;
                }
            }
            // A string counts as a name only where its object expects one; a value, or a string
            // directly inside an array, is skipped.
            if (levels.empty() || !levels.back().object || !levels.back().expect_name) continue;
            levels.back().expect_name = false;
            std::string name = text.substr(start, i + 1 - start);
            if (escaped) {
                // "\u0070ath" is "path": compared as the parser reads them.
                const QJsonDocument one = QJsonDocument::fromJson(QByteArray::fromStdString("[" + name + "]"));
                name = one.array().at(0).toString().toStdString();
            } else {
                name = name.substr(1, name.size() - 2);
            }
            // Names are kept per level, so {"a": {"a": 1}} passes while {"a": 1, "a": 2} returns a
            // with the line of the second.
            if (!levels.back().names.insert(name).second) return std::make_pair(name, line);
        }
    }
    return std::nullopt;
}

}  // namespace gizlova
