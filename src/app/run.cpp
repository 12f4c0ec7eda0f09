#include "app/run.hpp"

#include <cstdlib>

namespace tcm {

void run() { std::exit(0); }

}  // namespace tcm
