// WildcardPattern: the pattern's positions as bits, moved on together for each name character.
#include "VChannel/Drive/WildcardPattern.h"

#include <algorithm>

#include "Utils/RdpUnicode.h"

namespace RDP {

namespace {

const uint32_t kStar = '*';
const uint32_t kAny = '?';

std::vector<uint32_t> CodePoints(const std::string& s) {
    std::vector<uint32_t> cps;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* end = p + s.size();
    while (p < end) cps.push_back(Utf8DecodeOne(p, end));
    return cps;
}

// The next character of a UTF-8 name, and where the one after it starts.
inline uint32_t NextChar(const unsigned char*& p, const unsigned char* end) {
    const unsigned char first = *p;
    if (first < 0x80) {
        ++p;
        return first;
    }
    const unsigned char* q = p;  // the decoder takes the cursor by reference; the loop's stays in a register
    const uint32_t c = Utf8DecodeOne(q, end);
    p = q;
    return c;
}

void SetBit(std::vector<uint32_t>& words, size_t first, unsigned bit) { words[first + bit / 32] |= 1u << (bit % 32); }

}  // namespace

WildcardPattern::WildcardPattern(const std::string& utf8) {
    std::fill(m_ascii, m_ascii + 128, uint16_t{0});
    if (utf8 == "*" || utf8 == "*.*") {
        m_everything = true;
        return;
    }
    std::vector<uint32_t> chars;
    for (uint32_t c : CodePoints(utf8))
        if (c != kStar || chars.empty() || chars.back() != kStar) chars.push_back(c);  // "**" is "*"
    m_length = static_cast<unsigned>(chars.size());
    m_words = (m_length + 1 + 31) / 32;
    m_star.assign(m_words, 0);
    std::vector<uint32_t> any(m_words, 0);
    for (unsigned i = 0; i < m_length; ++i) {
        if (chars[i] == kStar) SetBit(m_star, 0, i);
        else if (chars[i] == kAny) SetBit(any, 0, i);
        else m_literals.push_back(chars[i]);
    }
    std::sort(m_literals.begin(), m_literals.end());
    m_literals.erase(std::unique(m_literals.begin(), m_literals.end()), m_literals.end());
    for (size_t row = 0; row <= m_literals.size(); ++row) m_masks.insert(m_masks.end(), any.begin(), any.end());
    for (size_t k = 0; k < m_literals.size(); ++k)
        if (m_literals[k] < 128) m_ascii[m_literals[k]] = static_cast<uint16_t>(k + 1);
    for (unsigned i = 0; i < m_length; ++i)
        if (chars[i] != kStar && chars[i] != kAny) SetBit(m_masks, size_t{RowOf(chars[i])} * m_words, i);
}

unsigned WildcardPattern::RowOf(uint32_t c) const {
    if (c < 128) return m_ascii[c];
    const auto it = std::lower_bound(m_literals.begin(), m_literals.end(), c);
    return it != m_literals.end() && *it == c ? unsigned(it - m_literals.begin()) + 1 : 0;
}

bool WildcardPattern::Matches(const std::string& name, uint64_t* steps) const {
    if (steps) *steps = 0;
    if (m_everything) return true;
    // Bit i of the state: the name read so far matches the pattern's first i characters. For each
    // name character the positions whose pattern character takes it move on by one, a star's also
    // stays, and the position after a star is set with it (a star may take nothing). Runs of stars
    // are one star, so that last step never needs a second round.
    const unsigned words = m_words;
    const uint32_t* const star = m_star.data();
    const uint32_t* const masks = m_masks.data();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(name.data());
    const unsigned char* const end = p + name.size();
    unsigned taken = 0;  // name characters read
    bool matched;
    if (words == 1) {
        // Patterns of up to 31 characters, nearly all of them: the state is one word.
        const uint32_t stars = star[0];
        uint32_t at = 1u | ((stars & 1u) << 1);
        while (p < end && at) {
            const uint32_t c = NextChar(p, end);
            const uint32_t taking = at & (masks[c < 128 ? m_ascii[c] : RowOf(c)] | stars);
            at = (taking << 1) | (taking & stars);
            at |= (at & stars) << 1;
            ++taken;
        }
        matched = (at >> m_length) & 1u;
    } else {
        uint32_t small[8];
        std::vector<uint32_t> large;
        uint32_t* at = small;
        if (words > 8) {
            large.assign(words, 0);
            at = large.data();
        }
        std::fill(at, at + words, 0u);
        at[0] = 1u | ((star[0] & 1u) << 1);
        uint32_t alive = 1;
        while (p < end && alive) {
            const uint32_t c = NextChar(p, end);
            const uint32_t* const taker = masks + size_t{c < 128 ? m_ascii[c] : RowOf(c)} * words;
            uint32_t carry = 0, emptyCarry = 0;
            alive = 0;
            for (unsigned w = 0; w < words; ++w) {
                const uint32_t taking = at[w] & (taker[w] | star[w]);
                uint32_t v = (taking << 1) | carry | (taking & star[w]);
                carry = taking >> 31;
                const uint32_t stars = v & star[w];
                v |= (stars << 1) | emptyCarry;
                emptyCarry = stars >> 31;
                at[w] = v;
                alive |= v;
            }
            ++taken;
        }
        matched = (at[m_length / 32] >> (m_length % 32)) & 1u;
    }
    if (steps) *steps = uint64_t{taken} * words;
    return matched;
}

bool MatchWildcard(const std::string& pattern, const std::string& name, uint64_t* steps) {
    return WildcardPattern(pattern).Matches(name, steps);
}

}  // namespace RDP
