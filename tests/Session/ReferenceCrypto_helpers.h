#pragma once
// Independent computations for the security tests: digests and HMAC straight from OpenSSL's one-shot
// calls, and a textbook RC4, so expectations never come from the code under test.
#include <cstdint>
#include <string>
#include <vector>

namespace ReferenceCrypto {

using Bytes = std::vector<uint8_t>;

Bytes Md4(const Bytes& data);
Bytes Md5(const Bytes& data);
Bytes Sha256(const Bytes& data);
Bytes Sha1(const Bytes& data);
Bytes HmacMd5(const Bytes& key, const Bytes& data);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Utf16(const std::string& ascii);
Bytes Le32(uint32_t v);

// RC4 whose key stream runs on across calls.
class Rc4 {
public:
    Rc4() = default;
    explicit Rc4(const Bytes& key) { SetKey(key); }
    void SetKey(const Bytes& key);
    Bytes Process(const Bytes& data);

private:
    uint8_t s_[256] = {};
    uint8_t i_ = 0, j_ = 0;
};

}  // namespace ReferenceCrypto
