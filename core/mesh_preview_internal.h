#pragma once
// Helpers shared by the source files of the mesh preview module only.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/input_file.h"
#include "core/pynum.h"
#include "core/text_io.h"

namespace murvane::mesh_preview_cache::internal {

// Nearest integer, exact halves to the even neighbour; a quotient that is not finite or does
// not fit has no cell.
inline std::int64_t cell_index(double q) {
    // Below 2^52 adding and taking away 2^52 rounds to the nearest integer, ties to even, in the
    // default rounding mode, without a library call.
    constexpr double SHIFT = 4503599627370496.0;
    if (q >= 0.0 && q < SHIFT) return static_cast<std::int64_t>((q + SHIFT) - SHIFT);
    if (q < 0.0 && q > -SHIFT) return -static_cast<std::int64_t>((-q + SHIFT) - SHIFT);
    if (std::isnan(q)) throw errors::ValueError("cannot convert float NaN to integer");
    if (!(std::fabs(q) < 9.2e18)) throw errors::OverflowError("cannot convert float infinity to integer");
    return static_cast<std::int64_t>(q);  // already whole
}

struct CellKey {
    std::int64_t a, b, c;
    bool operator==(const CellKey&) const = default;
};

inline std::uint64_t mix64(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}
inline std::uint64_t hash_key(const CellKey& k) {
    return mix64(static_cast<std::uint64_t>(k.a) * 0x9E3779B97F4A7C15ULL ^
                 (static_cast<std::uint64_t>(k.b) + 0x632BE59BD9B4E019ULL) * 0xBF58476D1CE4E5B9ULL ^
                 static_cast<std::uint64_t>(k.c));
}
inline std::uint64_t hash_key(std::uint64_t k) { return mix64(k); }

// Open-addressing map from a key to a non-negative 32-bit value; linear probing, no removal.
template <class Key>
class FlatMap {
public:
    explicit FlatMap(std::size_t expected = 16) { rehash(capacity_for(expected)); }
    // The value of key, or -1.
    std::int32_t find(const Key& key) const {
        std::size_t i = hash_key(key) & mask_;
        while (true) {
            const std::int32_t v = values_[i];
            if (v < 0) return -1;
            if (keys_[i] == key) return v;
            i = (i + 1) & mask_;
        }
    }
    // The value of key; when missing, inserts value and returns -1.
    std::int32_t find_or_insert(const Key& key, std::int32_t value) {
        std::size_t i = hash_key(key) & mask_;
        while (true) {
            const std::int32_t v = values_[i];
            if (v < 0) break;
            if (keys_[i] == key) return v;
            i = (i + 1) & mask_;
        }
        keys_[i] = key;
        values_[i] = value;
        if (++size_ * 2 > values_.size()) rehash(values_.size() * 2);
        return -1;
    }
    std::size_t size() const { return size_; }

private:
    static std::size_t capacity_for(std::size_t expected) {
        std::size_t c = 16;
        while (c < expected * 2) c *= 2;
        return c;
    }
    void rehash(std::size_t capacity) {
        std::vector<Key> old_keys = std::move(keys_);
        std::vector<std::int32_t> old_values = std::move(values_);
        keys_.assign(capacity, Key{});
        values_.assign(capacity, -1);
        mask_ = capacity - 1;
        for (std::size_t j = 0; j < old_values.size(); ++j) {
            if (old_values[j] < 0) continue;
            std::size_t i = hash_key(old_keys[j]) & mask_;
            while (values_[i] >= 0) i = (i + 1) & mask_;
            keys_[i] = old_keys[j];
            values_[i] = old_values[j];
        }
    }
    std::vector<Key> keys_;
    std::vector<std::int32_t> values_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// An index triple sorted ascending: one key for both windings of a face.
inline CellKey sorted_triple(std::int64_t a, std::int64_t b, std::int64_t c) {
    if (a > b) std::swap(a, b);
    if (b > c) std::swap(b, c);
    if (a > b) std::swap(a, b);
    return {a, b, c};
}

// Whitespace as str.split() sees it.
inline std::vector<std::string_view> split_tokens(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n) {
            const std::size_t len = pynum::space_at(line, i);
            if (len == 0) break;
            i += len;
        }
        if (i >= n) break;
        const std::size_t start = i;
        while (i < n && pynum::space_at(line, i) == 0) ++i;
        out.push_back(line.substr(start, i - start));
    }
    return out;
}

// float(text) with a fast path for plain decimal notation. Only a finite value is a number:
// "nan", "inf" and an overflowing "1e309" make the token unreadable.
inline bool parse_number(std::string_view token, double& value) {
    bool plain = !token.empty();
    for (char ch : token) {
        if (!((ch >= '0' && ch <= '9') || ch == '.' || ch == 'e' || ch == 'E' || ch == '-' || ch == '+')) {
            plain = false;
            break;
        }
    }
    if (plain) {
        std::string_view t = token;
        if (t[0] == '+' && t.size() > 1 && t[1] != '+' && t[1] != '-') t.remove_prefix(1);
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
        if (ec == std::errc() && end == t.data() + t.size()) return true;
    }
    const std::optional<double> parsed = pynum::try_parse_float(token);
    if (!parsed || !std::isfinite(*parsed)) return false;
    value = *parsed;
    return true;
}

// Reads a file as lines ending at LF, CR LF or a lone CR, in blocks; each line comes without its
// end, undecodable UTF-8 dropped (marked inside a word, so that no number reads across it).
class LineReader {
public:
    explicit LineReader(const std::filesystem::path& path) : path_(path) {
        input_file::require_regular_file(path);
        file_ = std::fopen(path.c_str(), "rb");
        if (file_ == nullptr) errors::raise_os_error(errno, path.string());
        buffer_.resize(1 << 20);
    }
    ~LineReader() {
        if (file_ != nullptr) std::fclose(file_);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line, false at the end. had_end: the line ended with a line end.
    bool next(std::string_view& line, bool& had_end) {
        while (true) {
            for (std::size_t i = pos_; i < len_; ++i) {
                const char ch = buffer_[i];
                if (ch != '\n' && ch != '\r') continue;
                if (ch == '\r' && i + 1 == len_ && !eof_) break;  // a LF may follow in the next block
                std::size_t end = i + 1;
                if (ch == '\r' && i + 1 < len_ && buffer_[i + 1] == '\n') end = i + 2;
                line = finish(std::string_view(buffer_.data() + pos_, i - pos_));
                pos_ = end;
                had_end = true;
                return true;
            }
            if (eof_) {
                if (pos_ >= len_) return false;
                line = finish(std::string_view(buffer_.data() + pos_, len_ - pos_));
                pos_ = len_;
                had_end = false;
                return true;
            }
            fill();
        }
    }

private:
    std::string_view finish(std::string_view raw) {
        for (unsigned char ch : raw) {
            if (ch >= 0x80) {
                decoded_ = text_io::decode_utf8_guarded(raw);
                return decoded_;
            }
        }
        return raw;
    }
    void fill() {
        // Keep the unread tail, grow when one line fills the buffer.
        const std::size_t tail = len_ - pos_;
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, tail);
        } else if (tail == buffer_.size()) {
            buffer_.resize(buffer_.size() * 2);
        }
        pos_ = 0;
        len_ = tail;
        const std::size_t got = std::fread(buffer_.data() + len_, 1, buffer_.size() - len_, file_);
        if (got == 0) {
            if (std::ferror(file_)) errors::raise_os_error(errno ? errno : EIO, path_.string());
            eof_ = true;
        }
        len_ += got;
    }

    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool eof_ = false;
    std::string decoded_;
};

// "1,234,567"
inline std::string grouped(std::int64_t value) { return pynum::group_thousands(pynum::str(value), ','); }

}  // namespace murvane::mesh_preview_cache::internal
