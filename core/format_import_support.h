#pragma once
// Pieces the 3MF and SVG conversions share; private to core/format_import*.cpp.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace murvane::format_import::support {

// Python float()/int() of an attribute text (blanks around allowed); ValueError otherwise.
double parse_number(std::string_view text);
std::int64_t parse_integer(std::string_view text);

// The element or attribute name without its namespace prefix.
std::string_view local_name(const char* name);

// Calls fn for every element below root, in document order, without recursion.
template <class Fn>
void for_each_descendant(const pugi::xml_node& root, Fn&& fn) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_element) fn(node);
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling()) node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
    }
}

// Parses a whole document held in memory; ParseError with the parser's text and offset when it
// is not well-formed. No external entities or DTD are ever read.
void load_xml(pugi::xml_document& doc, std::string&& bytes, const std::string& what);

// Creates the folder chain; folders made here get `mode`.
void create_folders(const std::filesystem::path& folder, unsigned mode = 0777);

// A file written under a temporary name of this process beside the target and moved over the
// target only by commit(); a failed write, or one given up without a commit, leaves the target as
// it was and removes the temporary file.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    void write(const void* data, std::size_t size);
    void write(std::string_view text) { write(text.data(), text.size()); }
    void seek(long offset);
    // Flushes, closes and renames over the target.
    void commit();
    // Closes and deletes the temporary file (also done on destruction without a commit).
    void discard();
    const std::filesystem::path& temporary() const { return tmp_; }

private:
    [[noreturn]] void fail(int err);
    std::filesystem::path target_;
    std::filesystem::path tmp_;
    std::FILE* file_ = nullptr;
    bool committed_ = false;
};

}  // namespace murvane::format_import::support
