// 3MF packages to binary STL: the model part is read out of the ZIP archive by name (never
// extracted to disk), its objects, components and build items are expanded into placed
// triangles, and the triangles stream into the converted-mesh STL writer.
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "core/format_import.h"
#include "core/format_import_support.h"
#include "core/pynum.h"
#include "core/zip_archive.h"

namespace murvane::format_import::detail {
namespace fs = std::filesystem;

namespace {

// Turns one 3MF package into placed triangles and writes them as a binary STL. convert_3mf runs
// the stages in order: read_model_part copies the model XML into memory, read_model turns it into
// a Model with coordinates in millimetres, and Expansion walks the build items and pushes
// triangles through nested callbacks into write_binary_stl. No triangle list is built, so memory
// depends on the model and not on how often its objects are repeated. The Model must stay
// unchanged while Expansion runs, because Expansion refers to it and sizes its path marks from it.
constexpr char STL_HEADER_TEXT[] = "Ostrevin converted mesh";

void put_u32(char* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void put_f32(char* out, double x) {
    const float f = static_cast<float>(x);
    // A finite double beyond the float range becomes infinity in the cast, so this test tells an
    // overflow from an input that was infinite already.
    if (std::isinf(f) && std::isfinite(x)) throw errors::OverflowError("float too large to pack with f format");
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}

// ---- package reading ----

struct ZipCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* zf) const { zip_fclose(zf); }
};

[[noreturn]] void bad_zip(const fs::path& source, const std::string& text) {
    throw errors::Error("BadZipFile", "3MF archive " + pynum::quote_text(source.string()) + " cannot be read: " + text);
}

// The bytes of the chosen model part.
std::string read_model_part(const fs::path& source) {
    // Checked before libzip opens the file, so a missing or unreadable source is reported as an
    // operating system error with its errno, while a readable file that is not a ZIP ends in
    // bad_zip.
    if (::access(source.c_str(), R_OK) != 0) errors::raise_os_error(errno, source.string());
    int code = 0;
    std::unique_ptr<zip_t, ZipCloser> za(zip_open(source.c_str(), ZIP_RDONLY, &code));
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        const std::string text = zip_archive::error_text(&error);
        zip_error_fini(&error);
        bad_zip(source, text);
    }
    const zip_int64_t entries = zip_get_num_entries(za.get(), 0);
    std::vector<std::string> model_names;
    std::unordered_map<std::string, zip_uint64_t> index_of;
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* name = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (name == nullptr) continue;
        const std::string lower = pynum::lower_ascii(name);
        if (lower.size() >= 6 && lower.compare(lower.size() - 6, 6, ".model") == 0) {
            model_names.emplace_back(name);
            index_of[name] = static_cast<zip_uint64_t>(i);  // a repeated name reads its last entry
        }
    }
    if (model_names.empty()) throw ImportFormatError(NO_MODEL_PART_MESSAGE);
    const std::string chosen = choose_model_part(model_names);
    const zip_uint64_t index = index_of.at(chosen);

    zip_stat_t st;
    zip_stat_init(&st);
    // An early refusal when the entry states a size above the limit, before anything is unpacked.
    // A failed stat or an entry without a size is let through, since the read loop below keeps its
    // own count.
    if (zip_stat_index(za.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) != 0 && st.size > MAX_XML_BYTES) {
        throw ImportFormatError("Файл 3D-модели в 3MF слишком большой (больше " + pynum::str(MAX_XML_BYTES >> 20) +
                                " МиБ).");
    }
    // Declared after za, so it is destroyed first: the entry is closed while its archive is still
    // open.
    std::unique_ptr<zip_file_t, ZipFileCloser> zf(zip_fopen_index(za.get(), index, 0));
    if (!zf) bad_zip(source, zip_archive::error_text(zip_get_error(za.get())));
    std::string bytes;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        const zip_int64_t n = zip_fread(zf.get(), chunk.data(), chunk.size());
        if (n < 0) bad_zip(source, zip_archive::error_text(zip_file_get_error(zf.get())));
        if (n == 0) break;
        // The declared size may lie: count what actually comes out.
        if (bytes.size() + static_cast<std::uint64_t>(n) > MAX_XML_BYTES) {
            throw ImportFormatError("Файл 3D-модели в 3MF слишком большой (больше " + pynum::str(MAX_XML_BYTES >> 20) +
                                    " МиБ).");
        }
        bytes.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

// ---- model reading ----

bool named(const pugi::xml_node& node, std::string_view name) {
    // Compares the name without its prefix, so object and m:object both match "object" whatever
    // namespace the prefix stands for. Text and comment nodes fail the type test.
    return node.type() == pugi::node_element && support::local_name(node.name()) == name;
}

pugi::xml_node first_child(const pugi::xml_node& node, std::string_view name) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (named(child, name)) return child;
    }
    return {};
}

std::optional<std::string_view> optional_attr(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attr = node.attribute(name);
    if (!attr) return std::nullopt;
    return std::string_view(attr.value());
}

// Factor that turns model units into millimetres. The match ignores case, a missing unit means
// millimetres, and an unknown one falls through to 1.0. With inch, a coordinate of 2 becomes 2 *
// 25.4 = 50.8.
double unit_factor(const pugi::xml_node& root) {
    const std::string unit = pynum::lower_ascii(optional_attr(root, "unit").value_or("millimeter"));
    static const std::pair<const char*, double> table[] = {{"micron", 0.001}, {"millimeter", 1.0}, {"centimeter", 10.0},
                                                           {"meter", 1000.0}, {"inch", 25.4},      {"foot", 304.8}};
    for (const auto& [name, factor] : table) {
        if (unit == name) return factor;
    }
    return 1.0;
}

// One object as read: vertices in millimetres and faces as indices into them, or a list of
// component ids with their placements. read_object fills one side or the other. Face indices are
// not range checked at this stage, and component ids may name objects that come later or do not
// exist.
struct ObjectRecord {
    std::vector<Point3> vertices;
    std::vector<std::array<std::int64_t, 3>> faces;
    std::vector<std::pair<std::string, Matrix4>> components;
};

struct Model {
    std::vector<ObjectRecord> objects;  // in order of first appearance of the id
    std::unordered_map<std::string, std::size_t> index;
    std::vector<std::pair<std::string, Matrix4>> build_items;
};

// A value of the model that cannot be used: the operator is told which file and what, never the
// number parser's own words.
[[noreturn]] void damaged(const std::string& file, const std::string& what) {
    throw ImportFormatError("3MF-файл " + file + " повреждён: " + what + ".");
}

std::string_view present(const pugi::xml_node& node, const char* name, const char* what, const std::string& file) {
    const pugi::xml_attribute attr = node.attribute(name);
    if (!attr) damaged(file, std::string("у ") + what + " нет атрибута " + name);
    return attr.value();
}

double coordinate(const pugi::xml_node& vertex, const char* axis, double unit, const std::string& file) {
    const std::string_view text = present(vertex, axis, "вершины", file);
    double value = std::numeric_limits<double>::quiet_NaN();
    try {
        value = support::parse_number(text);
    } catch (const errors::ValueError&) {
    }
    if (!std::isfinite(value)) {
        damaged(file, std::string("координата вершины ") + axis + " = " + pynum::quote_text(text) +
                          " не является конечным числом");
    }
    return value * unit;
}

std::int64_t corner_index(const pugi::xml_node& triangle, const char* name, const std::string& file) {
    const std::string_view text = present(triangle, name, "треугольника", file);
    try {
        return support::parse_integer(text);
    } catch (const errors::ValueError&) {
        damaged(file, std::string("номер вершины треугольника ") + name + " = " + pynum::quote_text(text) +
                          " не является целым числом");
    }
}

// Transforms are written in the model's unit, like the vertices.
Matrix4 placed_transform(const pugi::xml_node& node, double unit, const std::string& file) {
    const std::optional<std::string_view> text = optional_attr(node, "transform");
    Matrix4 m{};
    // The flag is needed beside the scan of m: when parsing throws, m is still all zeros, and the
    // scan would find those finite.
    bool finite = true;
    try {
        m = parse_3mf_transform(text);
    } catch (const errors::ValueError&) {
        finite = false;
    }
    for (const auto& row : m) {
        for (double v : row) finite = finite && std::isfinite(v);
    }
    if (!finite) {
        damaged(file, "преобразование " + pynum::quote_text(text.value_or("")) +
                          " содержит значение, не являющееся конечным числом");
    }
    // Column 3 of the first three rows is the translation, the part that carries a length;
    // rotation and scale have no unit. In a file in inches a shift of 2 becomes 50.8, matching
    // vertices that coordinate has already scaled.
    for (int r = 0; r < 3; ++r) m[r][3] *= unit;
    return m;
}

ObjectRecord read_object(const pugi::xml_node& object, double unit, const std::string& file) {
    ObjectRecord record;
    if (const pugi::xml_node mesh = first_child(object, "mesh")) {
        if (const pugi::xml_node vertices = first_child(mesh, "vertices")) {
            for (pugi::xml_node v = vertices.first_child(); v; v = v.next_sibling()) {
                if (!named(v, "vertex")) continue;
                record.vertices.push_back(
                    {coordinate(v, "x", unit, file), coordinate(v, "y", unit, file), coordinate(v, "z", unit, file)});
            }
        }
        if (const pugi::xml_node triangles = first_child(mesh, "triangles")) {
            for (pugi::xml_node t = triangles.first_child(); t; t = t.next_sibling()) {
                if (!named(t, "triangle")) continue;
                record.faces.push_back(
                    {corner_index(t, "v1", file), corner_index(t, "v2", file), corner_index(t, "v3", file)});
            }
        }
        // An object with a mesh element returns here, even if the mesh is empty, so components
        // beside a mesh are not read.
        return record;
    }
    if (const pugi::xml_node components = first_child(object, "components")) {
        for (pugi::xml_node c = components.first_child(); c; c = c.next_sibling()) {
            if (!named(c, "component")) continue;
            record.components.emplace_back(optional_attr(c, "objectid").value_or(""), placed_transform(c, unit, file));
        }
    }
    return record;
}

Model read_model(const pugi::xml_node& root, const std::string& file) {
    const double unit = unit_factor(root);
    Model model;
    support::for_each_descendant(root, [&](const pugi::xml_node& node) {
        if (!named(node, "resources")) return;
        for (pugi::xml_node object = node.first_child(); object; object = object.next_sibling()) {
            if (!named(object, "object")) continue;
            std::string id(optional_attr(object, "id").value_or(""));
            ObjectRecord record = read_object(object, unit, file);
            const auto [it, inserted] = model.index.emplace(std::move(id), model.objects.size());
            if (inserted) {
                model.objects.push_back(std::move(record));
            } else {
                // A repeated id replaces the earlier content but keeps the earlier position, so
                // ids 1, 2, 1 give two objects, with the second version of 1 in slot 0.
                model.objects[it->second] = std::move(record);
            }
        }
    });
    pugi::xml_node build;
    support::for_each_descendant(root, [&](const pugi::xml_node& node) {
        if (!build && named(node, "build")) build = node;
    });
    if (build) {
        for (pugi::xml_node item = build.first_child(); item; item = item.next_sibling()) {
            if (!named(item, "item")) continue;
            model.build_items.emplace_back(optional_attr(item, "objectid").value_or(""), placed_transform(item, unit, file));
        }
    }
    // Without build items, the objects that have faces of their own are placed once,
    // untransformed, in the order they appeared. Objects made of components are left out here. The
    // ids are first arranged by position because the hash map has no order to rely on.
    if (model.build_items.empty()) {
        std::vector<const std::string*> ids(model.objects.size());
        for (const auto& [id, i] : model.index) ids[i] = &id;
        for (std::size_t i = 0; i < model.objects.size(); ++i) {
            if (!model.objects[i].faces.empty()) model.build_items.emplace_back(*ids[i], matrix_identity());
        }
    }
    return model;
}

// ---- expansion ----

// Depth first over build items and components, with an explicit stack so that long chains of
// nested objects cannot exhaust the call stack. An object already on the path is cut there.
class Expansion {
public:
    Expansion(const Model& model, const cancel::CancelFlag* cancel_event)
        : model_(model), cancel_(cancel_event), on_path_(model.objects.size(), 0) {}

    void all_triangles(const TriangleSink& sink) {
        for (const auto& [oid, matrix] : model_.build_items) instances(oid, matrix, sink);
    }

private:
    struct Frame {
        std::size_t object;
        Matrix4 matrix;
        std::size_t next_component = 0;
    };

    // Checks the flag, then finds the object unless it is missing or already on the path.
    const ObjectRecord* enter(const std::string& oid, std::size_t& index) {
        check_cancel(cancel_);
        // Counted before the lookup, so references to missing objects and cut cycles use up the
        // limit too. Nesting multiplies: ten levels of objects with ten components each would ask
        // for more than ten billion placements.
        if (++placements_ > MAX_3MF_PLACEMENTS) {
            throw ImportFormatError("3MF содержит слишком много размещений объектов (больше " +
                                    pynum::str(MAX_3MF_PLACEMENTS) + ").");
        }
        const auto it = model_.index.find(oid);
        if (it == model_.index.end() || on_path_[it->second] != 0) return nullptr;
        index = it->second;
        return &model_.objects[index];
    }

    void emit_faces(const ObjectRecord& record, const Matrix4& matrix, const TriangleSink& sink) {
        const auto n = static_cast<std::int64_t>(record.vertices.size());
        for (const auto& [i, j, k] : record.faces) {
            // A face with a corner outside the vertex list is dropped and does not count towards
            // the triangle limit. With 4 vertices the usable indices are 0 to 3.
            if (i < 0 || j < 0 || k < 0 || i >= n || j >= n || k >= n) continue;
            if (++triangles_ > MAX_3MF_TRIANGLES) {
                throw ImportFormatError("3MF даёт слишком много треугольников (больше " + pynum::str(MAX_3MF_TRIANGLES) +
                                        ").");
            }
            sink({transform_point(matrix, record.vertices[static_cast<std::size_t>(i)]),
                  transform_point(matrix, record.vertices[static_cast<std::size_t>(j)]),
                  transform_point(matrix, record.vertices[static_cast<std::size_t>(k)])});
        }
    }

    // Places one build item and what lies below it. A parent's faces are sent before those of its
    // components, and components are followed in the order listed. The build item and its
    // components all pass through enter, so cancellation and the placement limit apply at every
    // level.
    void instances(const std::string& oid, const Matrix4& matrix, const TriangleSink& sink) {
        std::size_t index = 0;
        const ObjectRecord* record = enter(oid, index);
        if (record == nullptr) return;
        emit_faces(*record, matrix, sink);
        if (record->components.empty()) return;
        std::vector<Frame> stack;
        stack.push_back({index, matrix});
        on_path_[index] = 1;
        while (!stack.empty()) {
            Frame& top = stack.back();
            const ObjectRecord& parent = model_.objects[top.object];
            if (top.next_component >= parent.components.size()) {
                on_path_[top.object] = 0;
                stack.pop_back();
                continue;
            }
            // The counter moves on before the child is entered, so when control returns to this
            // frame it resumes at the next component. child_id and local refer into the model and
            // not into the stack, and stay valid when the push below reallocates it.
            const auto& [child_id, local] = parent.components[top.next_component++];
            // The component's own transform is applied first and the placement of its parent after
            // it, because points are multiplied in from the right.
            const Matrix4 child_matrix = matrix_mul(top.matrix, local);
            std::size_t child = 0;
            const ObjectRecord* child_record = enter(child_id, child);
            if (child_record == nullptr) continue;
            emit_faces(*child_record, child_matrix, sink);
            if (!child_record->components.empty()) {
                stack.push_back({child, child_matrix});  // `top` is not used past this point
                on_path_[child] = 1;
            }
        }
    }

    const Model& model_;
    const cancel::CancelFlag* cancel_;
    // One mark per object position, set while that object has a frame on the stack. It is cleared
    // when the frame goes, so an object may be placed many times side by side but not inside
    // itself.
    std::vector<char> on_path_;
    std::int64_t placements_ = 0;
    std::int64_t triangles_ = 0;
};

}  // namespace

std::int64_t write_binary_stl(const fs::path& path, const TriangleSource& triangles) {
    support::create_folders(path.parent_path());
    support::TempFile out(path);
    // 80 bytes of text padded with zeros, then four bytes for the triangle count. The count is not
    // known until the source has run, so it stays zero here and is filled in after the seek to
    // offset 80.
    char header[84] = {};
    std::memcpy(header, STL_HEADER_TEXT, sizeof(STL_HEADER_TEXT) - 1);
    out.write(header, sizeof(header));
    std::int64_t count = 0;
    char record[50];
    triangles([&](const Triangle& t) {
        const auto& [a, b, c] = t;
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
        double nx = uy * vz - uz * vy;
        double ny = uz * vx - ux * vz;
        double nz = ux * vy - uy * vx;
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        // Corners that coincide or lie on one line have no direction to normalise, and dividing by
        // a length of zero would give NaN. Such a triangle is still written, with a zero normal.
        if (len > 1e-20) {
            nx /= len;
            ny /= len;
            nz /= len;
        } else {
            nx = ny = nz = 0.0;
        }
        const double values[12] = {nx, ny, nz, a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
        for (int i = 0; i < 12; ++i) put_f32(record + 4 * i, values[i]);
        record[48] = record[49] = 0;
        if (count >= 0xFFFFFFFFLL) throw errors::OverflowError("too many triangles for a binary STL file");
        out.write(record, sizeof(record));
        ++count;
    });
    out.seek(80);
    char count_bytes[4];
    put_u32(count_bytes, static_cast<std::uint32_t>(count));
    out.write(count_bytes, 4);
    // An empty result is known only now, after the source has run. Giving up the temporary file
    // before throwing leaves an existing target as it was.
    if (count == 0) {
        out.discard();
        throw ImportFormatError(NO_TRIANGLES_MESSAGE);
    }
    out.commit();
    return count;
}

Matrix4 matrix_identity() { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}}; }

Matrix4 matrix_mul(const Matrix4& a, const Matrix4& b) {
    Matrix4 out{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a[r][k] * b[k][c];
            out[r][c] = sum;
        }
    }
    return out;
}

// Takes w as 1 and leaves out the bottom row, which is 0 0 0 1 in the matrices that
// matrix_identity and parse_3mf_transform make and stays so in their products.
Point3 transform_point(const Matrix4& m, const Point3& p) {
    Point3 out{};
    for (int r = 0; r < 3; ++r) out[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
    return out;
}

Matrix4 parse_3mf_transform(std::optional<std::string_view> text) {
    if (!text || text->empty()) return matrix_identity();
    std::vector<double> values;
    std::string_view s = *text;
    std::size_t i = 0;
    const auto separator = [](char c) { return c == ',' || c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < s.size()) {
        while (i < s.size() && separator(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !separator(s[i])) ++i;
        if (i > start) values.push_back(support::parse_number(s.substr(start, i - start)));
    }
    // A list of any other length counts as no transform and is not an error, unlike an entry that
    // is no number, for which parse_number has already thrown.
    if (values.size() != 12) return matrix_identity();
    const auto& t = values;
    // The text lists a 4 by 3 matrix for row vectors, row by row; it is transposed here for column
    // vectors. In "1 0 0 0 1 0 0 0 1 5 6 7" the values t[9] to t[11] are the shift 5, 6, 7 and
    // land in the last column.
    return {{{t[0], t[3], t[6], t[9]}, {t[1], t[4], t[7], t[10]}, {t[2], t[5], t[8], t[11]}, {0, 0, 0, 1}}};
}

// Takes the first name that ends in the standard path, whatever its case, and otherwise the first
// .model entry. The suffix test also accepts a leading slash or folder. The list must not be
// empty; read_model_part throws before calling when it is.
std::string choose_model_part(const std::vector<std::string>& model_names) {
    constexpr std::string_view standard = "3d/3dmodel.model";
    for (const auto& name : model_names) {
        const std::string lower = pynum::lower_ascii(name);
        if (lower.size() >= standard.size() && lower.compare(lower.size() - standard.size(), standard.size(), standard) == 0) {
            return name;
        }
    }
    return model_names.front();
}

std::vector<std::string> convert_3mf(const fs::path& source, const fs::path& target,
                                     const cancel::CancelFlag* cancel_event) {
    pugi::xml_document doc;
    support::load_xml(doc, read_model_part(source), "3MF model part");
    const std::string file = source.filename().string();
    const Model model = read_model(doc.document_element(), file);
    Expansion expansion(model, cancel_event);
    write_binary_stl(target, [&](const TriangleSink& sink) {
        expansion.all_triangles([&](const Triangle& t) {
            // Placed corners must fit the converted file's 32-bit floats.
            for (const Point3& p : t) {
                for (double v : p) {
                    // Negated so that NaN fails too, since a comparison with NaN is false.
                    // Checking here gives a message that names the file before put_f32 could raise
                    // its OverflowError. An exception from this callback leaves write_binary_stl
                    // before its commit, so the target is not replaced.
                    if (!(std::fabs(v) <= std::numeric_limits<float>::max())) {
                        throw ImportFormatError("3MF-файл " + file +
                                                ": координаты модели в её единицах и после размещения выходят за "
                                                "пределы, которые может хранить модель.");
                    }
                }
            }
            sink(t);
        });
    });
    return {};
}

}  // namespace murvane::format_import::detail
