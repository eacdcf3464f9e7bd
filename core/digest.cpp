/*
 * Computes SHA-256 and SHA-1 digests through OpenSSL's EVP interface and returns them as
 * lower-case hexadecimal text. The public functions each drive one Hasher in the same order:
 * construct it with the algorithm, feed it the bytes, then take the text.
 */
#include "core/digest.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "core/errors.h"
#include "core/pynum.h"

namespace murvane::digest {
namespace {

struct CtxDeleter {
    void operator()(EVP_MD_CTX* c) const noexcept { EVP_MD_CTX_free(c); }
};

// Owns one EVP context for a single digest. hex() finalises that context, so it must be the last
// call.
class Hasher {
public:
    explicit Hasher(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), md, nullptr) != 1) throw errors::RuntimeError("digest unavailable");
    }
    void update(const void* data, std::size_t n) { EVP_DigestUpdate(ctx_.get(), data, n); }
    std::string hex() {
        unsigned char out[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx_.get(), out, &len);
        static const char* digits = "0123456789abcdef";
        std::string text;
        text.reserve(len * 2);
        for (unsigned int i = 0; i < len; ++i) {
            text.push_back(digits[out[i] >> 4]);
            text.push_back(digits[out[i] & 15]);
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx_;
};

}  // namespace

std::string sha256_hex(std::string_view data) {
    Hasher h(EVP_sha256());
    h.update(data.data(), data.size());
    return h.hex();
}

std::string sha1_hex(std::string_view data) {
    Hasher h(EVP_sha1());
    h.update(data.data(), data.size());
    return h.hex();
}

std::string file_sha256(const std::filesystem::path& path, std::size_t chunk_size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors::raise_os_error(errno != 0 ? errno : ENOENT, path.string());
    }
    Hasher h(EVP_sha256());
    // A chunk size of zero falls back to 1 MiB, since an empty buffer would never advance the
    // read.
    std::vector<char> buf(chunk_size > 0 ? chunk_size : 1048576);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = in.gcount();
        // The last block is usually short: read() then fails at end of file, but gcount() still
        // reports bytes to hash.
        if (n > 0) h.update(buf.data(), static_cast<std::size_t>(n));
    }
    if (in.bad()) throw errors::OSError("cannot read " + path.string());
    return h.hex();
}

}  // namespace murvane::digest
