#pragma once
// WildcardPattern: a Windows wildcard of a directory query ('*' any run, '?' one character,
// everything else literal, '[' included; "*" and "*.*" match every name), prepared once per search
// and matched against each name the directory holds. The pattern's positions are followed side by
// side, one bit each, over the name's characters: per character a word of work for every 32 pattern
// characters, whatever the stars and runs, so a query costs what its directory's names hold and never
// their product with the pattern.
//
// Threads: a value; Matches keeps no state.
#include <cstdint>
#include <string>
#include <vector>

namespace RDP {

class WildcardPattern {
public:
    explicit WildcardPattern(const std::string& utf8 = "*");

    // Whether the UTF-8 name matches (ill-formed bytes read as U+FFFD, as in the pattern). steps,
    // when given, receives the words of state the match went through.
    bool Matches(const std::string& name, uint64_t* steps = nullptr) const;

private:
    // The row of m_masks for a name character: 0 when the pattern does not hold it.
    unsigned RowOf(uint32_t c) const;

    bool m_everything = false;
    unsigned m_length = 0;  // pattern characters after runs of '*' became one
    unsigned m_words = 0;   // words of m_length + 1 bits
    std::vector<uint32_t> m_star;      // bit i: character i is '*'
    std::vector<uint32_t> m_literals;  // the literal characters, ascending
    // Rows of m_words words: bit i set where pattern character i takes the row's character. Row 0
    // is for characters the pattern does not hold ('?' only), row k + 1 for m_literals[k].
    std::vector<uint32_t> m_masks;
    uint16_t m_ascii[128];  // the row of an ASCII character
};

// Whether the UTF-8 name matches the pattern (one query's pattern against one name).
bool MatchWildcard(const std::string& pattern, const std::string& name, uint64_t* steps = nullptr);

}  // namespace RDP
