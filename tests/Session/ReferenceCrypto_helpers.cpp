/*
 * Computes expected digests, MACs and cipher output for tests, along with small byte-string
 * builders for their inputs. The EVP digests share one helper, while MD4 and HMAC call the library
 * directly. Results are returned by value; only the RC4 object keeps state, which its key setup
 * resets and its processing advances.
 */
#define OPENSSL_SUPPRESS_DEPRECATED  // MD4's one-shot call; EVP MD4 needs the legacy provider
#include "ReferenceCrypto_helpers.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md4.h>

namespace ReferenceCrypto {

namespace {
Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MD_get_size(md));
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    // The buffer starts at the digest's nominal size and is cut to the length the library reports.
    out.resize(len);
    return out;
}
}  // namespace

Bytes Md4(const Bytes& data) {
    Bytes out(16);
    MD4(data.data(), data.size(), out.data());
    return out;
}

Bytes Md5(const Bytes& data) { return Digest(EVP_md5(), data); }
Bytes Sha1(const Bytes& data) { return Digest(EVP_sha1(), data); }
Bytes Sha256(const Bytes& data) { return Digest(EVP_sha256(), data); }

Bytes HmacMd5(const Bytes& key, const Bytes& data) {
    Bytes out(16);
    unsigned len = 0;
    HMAC(EVP_md5(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), out.data(), &len);
    out.resize(len);
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Only ASCII converts correctly, as each char simply gains a zero high byte: "A" becomes 41 00. No
// terminator is added.
Bytes Utf16(const std::string& ascii) {
    Bytes out;
    for (char c : ascii) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(0);
    }
    return out;
}

Bytes Le32(uint32_t v) {
    return Bytes{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                 static_cast<uint8_t>(v >> 24)};
}

void Rc4::SetKey(const Bytes& key) {
    for (int k = 0; k < 256; ++k) s_[k] = static_cast<uint8_t>(k);
    uint8_t j = 0;
    for (int k = 0; k < 256; ++k) {
        // A key shorter than 256 bytes repeats; with 16 bytes, step 16 uses byte 0 again. The key
        // must not be empty, as its size is the divisor.
        j = static_cast<uint8_t>(j + s_[k] + key[k % key.size()]);
        std::swap(s_[k], s_[j]);
    }
    i_ = j_ = 0;
}

// The indices and table persist, so two calls of 5 bytes give the same output as one of 10.
Bytes Rc4::Process(const Bytes& data) {
    Bytes out(data.size());
    for (size_t k = 0; k < data.size(); ++k) {
        i_ = static_cast<uint8_t>(i_ + 1);
        j_ = static_cast<uint8_t>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        out[k] = data[k] ^ s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
    }
    return out;
}

}  // namespace ReferenceCrypto
