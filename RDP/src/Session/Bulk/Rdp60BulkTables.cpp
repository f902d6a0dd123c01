/*
 * Builds the RDP 6.0 decode tables at compile time and hands out one shared constant instance.
 */
#include "Session/Bulk/Rdp60BulkTables.h"

namespace RDP {

namespace {
constexpr Rdp60DecodeTables kDecodeTables;
static_assert(kDecodeTables.complete, "the RDP 6.0 Huffman tables must form prefix-free code sets");
}  // namespace

const Rdp60DecodeTables& Rdp60DecodeTables::get() { return kDecodeTables; }

}  // namespace RDP
