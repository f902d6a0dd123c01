/*
 * Keeps one number per thread in a thread-local variable, 0 until that thread sets it.
 */
#include "Utils/StreamPosition.h"

namespace RDP {
namespace Utils {

namespace {
thread_local uint32_t t_position = 0;
}  // namespace

uint32_t CurrentStreamPosition() { return t_position; }

void SetCurrentStreamPosition(uint32_t position) { t_position = position; }

}  // namespace Utils
}  // namespace RDP
