#pragma once
// What a connection's error info means, for people reading the driver's report.
#include <string>

namespace QelTools {

std::string ErrorInfoMeaning(unsigned code);

}  // namespace QelTools
